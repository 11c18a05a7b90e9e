// @no-script
// @args {dir}/does-not-exist.js
// @exit 1
// @stderr-match Cannot find module '.*/does-not-exist\.js'
