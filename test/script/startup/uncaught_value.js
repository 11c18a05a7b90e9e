// @exit 1
// @stderr-match Uncaught a string
throw 'a string';
