// @exit 1
// @stderr-match ^{file}:4\nlet x = ;\n
// @stderr-match SyntaxError
let x = ;
