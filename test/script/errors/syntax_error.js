// @exit 1
// @stderr-match \A{file}:5\nconst broken = \(1 \+;\n                   \^\n\nSyntaxError: 
// @stderr-match \nfesk v[0-9.]+\n\Z
// A syntax error in the main script: the caret under the offending token.
const broken = (1 +;
