// @exit 1
// @stdout before
// @stderr-match \A{file}:9\n    throw new Error\('boom'\);\n          \^\^\^\n\nError: boom\n
// @stderr-match ^    at inner \({file}:9:11\)\n    at outer \({file}:12:3\)\n    at {file}:14:24\n
// @stderr-match \n\nfesk v\d+\.\d+\.\d+\n\Z
// An error thrown from a nested call: its source line with the caret, the
// stack, then the version line; nothing else (no hint: the stack is there).
function inner() {
    throw new Error('boom');
}
function outer() {
  inner();
}
console.log('before'); outer();
