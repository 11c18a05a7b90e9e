// A program piped on standard input runs in the global scope as [stdin],
// with require() relative to the working directory; an error names its
// line.
// @no-script
// @stdin const { answer } = require('./fixtures/answer.json');
// @stdin console.log(answer, __filename);
// @stdin undefinedFunction();
// @exit 1
// @stdout 42 [stdin]
// @stderr-match ^\[stdin\]:3\n
// @stderr-match ReferenceError: undefinedFunction is not defined\n    at \[stdin\]:3:1
