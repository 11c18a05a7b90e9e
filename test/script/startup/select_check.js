// --check compiles without running: a valid file prints nothing.
// @args --check
// @stdout-match ^$
console.log('never');
