// Only "inspect" itself selects the debugger client: a longer word, or one in
// another case, is a script to run.
// @no-script
// @args inspectx
// @exit 1
// @stderr-match Cannot find module '.*/inspectx'
