// A configuration file that does not exist is not an error.
// @args --openssl-config=fixtures/no-such-file.cnf
// @stdout ran
console.log('ran');
