// --check reports a syntax error at the file's own line, counting the
// hashbang line, and exits with 1; the extension may be left out.
// @no-script
// @args --check fixtures/bad_after_hashbang
// @exit 1
// @stderr-match ^{dir}/fixtures/bad_after_hashbang\.js:3\nconst x = \{;\n
// @stderr-match ^SyntaxError:
