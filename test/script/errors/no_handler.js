// @exit 6
// @stderr-match \A{file}:6\nthrow new TypeError\('orphan'\);\n      \^\^\^\n\nTypeError: orphan\n    at {file}:6:7\n
// Without the process object's fatal-exception function the report is
// printed as it is and the process ends with 6.
delete process.fatal_exception;
throw new TypeError('orphan');
