// @no-script
// @args {dir}/does-not-exist.js
// @exit 1
// @stderr-match does-not-exist\.js: No such file or directory
