'use strict';

// The url module: the URL classes, the domain conversions of UTS #46 (an
// empty string for a name that is refused), the conversions between file:
// URLs and paths, and the legacy API (parse, format, resolve and the Url
// class: internal/url_legacy).

const { URL, URLSearchParams, domainToASCII, domainToUnicode, fileURLToPath, pathToFileURL } =
  require('internal/url');
const { Url, format, parse, resolve, resolveObject } = require('internal/url_legacy');

module.exports = { URL, URLSearchParams, Url, domainToASCII, domainToUnicode, fileURLToPath,
                   format, parse, pathToFileURL, resolve, resolveObject };
