// @stdout ERR_INVALID_ARG_TYPE
// @stdout sync code first
// @stdout warning CustomWarning FESK1 something odd
// @stdout warning DeprecationWarning DEP0 old way
// @stderr-match \A\(fesk:\d+\) \[FESK1\] CustomWarning: something odd\n\(Use `fesk --trace-warnings \.\.\.` to show where the warning was created\)\n
// @stderr-match \n\(fesk:\d+\) \[DEP0\] DeprecationWarning: old way\nthe details\n\Z
// process.emitWarning: the 'warning' event comes on a later tick with an
// Error of the given type and code, and the default listener prints it
// (the hint only the first time, the detail under the message).
process.on('warning', (w) => console.log('warning', w.name, w.code, w.message));
process.emitWarning('something odd', 'CustomWarning', 'FESK1');
process.emitWarning('old way', { type: 'DeprecationWarning', code: 'DEP0', detail: 'the details' });
try {
  process.emitWarning(42);
} catch (error) {
  console.log(error.code);
}
console.log('sync code first');
