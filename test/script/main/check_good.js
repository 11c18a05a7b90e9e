// --check compiles a file without running it, a hashbang line included.
// @no-script
// @args --check fixtures/good_hashbang.js
// @stdout-match ^$
