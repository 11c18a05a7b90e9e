// -e runs its text in the global scope (a var becomes a global) with the
// names a module has; the program's arguments follow it; an error points
// at [eval] and its line and column.
// @no-script
// @args -e "var g = 1; console.log(globalThis.g, __filename, module.id, typeof require('fs').statSync, process.argv.slice(1).join(' ')); null.boom" one two
// @exit 1
// @stdout 1 [eval] [eval] function one two
// @stderr-match ^\[eval\]:1\n
// @stderr-match ^TypeError: .*\n    at \[eval\]:1:\d+
