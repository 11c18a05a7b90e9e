// @args --openssl-legacy-provider
// @stdout 16 true
'use strict';
// Loading OpenSSL's legacy provider keeps the default provider: random
// data still comes.
const { randomBytes, checkPrimeSync } = require('crypto');
console.log(randomBytes(16).length, checkPrimeSync(7n));
