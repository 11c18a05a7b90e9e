// @exit 1
// @stderr-match \A{dir}/fixtures/minified\.js:1\n\.\.\.1\+1\+[^\n]{76}\.\.\.\n {43}\^\^\^\^\n\nTypeError
'use strict';
// An uncaught error in a file of one very long line (minified code) shows
// the 80 columns around the error, not the whole line.
require('./fixtures/minified');
