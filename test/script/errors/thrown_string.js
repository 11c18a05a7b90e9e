// @exit 1
// @stderr-match \A{file}:6\nthrow 'a string';\n\^\^\^\^\^\n\na string\n
// @stderr-match \n\(Run `fesk --trace-uncaught \.\.\.` to show where the exception was thrown\)\n\nfesk v[0-9.]+\n\Z
// A value that is not an error: its source line is printed, then its text
// and the hint.
throw 'a string';
