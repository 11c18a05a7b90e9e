// @exit 1
// @args --trace-uncaught --no-fatal-exception-details
// @stderr-match \A{file}:8\n  throw 42;\n  \^\^\^\^\^\n\n42\nThrown at:\n    at thrower \({file}:8:3\)\n    at {file}:10:1\n
// @stderr-match \n    at [^\n]+\n\Z
// With --trace-uncaught the throw site replaces the hint; without the
// details the version line goes.
function thrower() {
  throw 42;
}
thrower();
