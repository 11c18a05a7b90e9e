// @exit 1
// @stderr-match ^{file}:7\n  throw new Error\('boom'\);\n
// @stderr-match ^Error: boom\n    at inner \({file}:7:\d+\)\n    at outer
// @stdout before
console.log('before');
function inner() {
  throw new Error('boom');
}
function outer() { inner(); }
outer();
console.log('never');
