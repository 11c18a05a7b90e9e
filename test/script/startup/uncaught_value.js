// @exit 1
// @stderr-match ^{file}:4\nthrow 'a string';\n
// @stderr-match \na string\n
throw 'a string';
