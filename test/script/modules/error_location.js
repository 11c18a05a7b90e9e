// An error thrown in a required file is reported at that file's line, with
// the require call of the requiring file further down the stack.
// @exit 1
// @stderr-match ^{dir}/fixtures/throws_at_line_3\.js:3\n  throw new RangeError
// @stderr-match ^RangeError: from a required file\n    at fail \({dir}/fixtures/throws_at_line_3\.js:3:\d+\)
// @stderr-match ^    at {file}:7:\d+
require('./fixtures/throws_at_line_3');
