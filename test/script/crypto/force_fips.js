// @args --force-fips
// @exit 103
// @stderr-match ^OpenSSL error when trying to enable FIPS:
// Forced FIPS mode that cannot be entered ends start-up too.
console.log('not reached');
