// @args --enable-fips
// @exit 103
// @stderr-match ^OpenSSL error when trying to enable FIPS:\n.*fips
// FIPS mode asked for at start-up: this OpenSSL has no FIPS module, so
// start-up ends with OpenSSL's reason code (could not load the shared
// library) before any script runs.
console.log('not reached');
