// @no-script
// @args --check fixtures/syntax_error.cjs
// @exit 1
// @stderr-match fixtures/syntax_error\.cjs:2\n
// @stderr-match SyntaxError
