'use strict';

// The url module: the URL classes and the domain conversions of UTS #46
// (an empty string for a name that is refused).

const { URL, URLSearchParams, domainToASCII, domainToUnicode } = require('internal/url');

module.exports = { URL, URLSearchParams, domainToASCII, domainToUnicode };
