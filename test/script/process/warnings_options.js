// @args --no-deprecation --trace-warnings
// @stdout deprecation dropped, warning emitted
// @stderr-match \A\(fesk:\d+\) Warning: traced\n    at {file}:\d+:\d+\n
// --no-deprecation drops deprecation warnings before they are emitted;
// --trace-warnings prints the stack where a warning was made.
process.on('warning', (w) => console.log('deprecation dropped, warning emitted'));
process.emitWarning('old', 'DeprecationWarning');
process.emitWarning('traced');
