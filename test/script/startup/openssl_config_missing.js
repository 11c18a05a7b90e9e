// A configuration file that does not exist stops start-up: a security
// setting that silently does nothing is a hole.
// @args --openssl-config=fixtures/no-such-file.cnf
// @exit 9
// @stderr-match --openssl-config names a file that cannot be read: fixtures/no-such-file.cnf
console.log('ran');
