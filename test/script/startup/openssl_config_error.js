// A broken OpenSSL configuration ends start-up with the reason code of
// OpenSSL's first error (101: a line without "=").
// @args --openssl-config=fixtures/bad_openssl.cnf
// @exit 101
// @stderr-match ^OpenSSL configuration error:\n.*missing equal sign
console.log('never');
