'use strict';

// The url module: the URL classes, the domain conversions of UTS #46 (an
// empty string for a name that is refused) and the conversions between
// file: URLs and paths.

const { URL, URLSearchParams, domainToASCII, domainToUnicode, fileURLToPath, pathToFileURL } =
  require('internal/url');

module.exports = { URL, URLSearchParams, domainToASCII, domainToUnicode, fileURLToPath,
                   pathToFileURL };
