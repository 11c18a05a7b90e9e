// The exit event receives process.exitCode, and the process ends with the
// value a listener leaves there.
// @exit 5
// @stdout beforeExit 3
// @stdout exit 3
process.on('beforeExit', (code) => console.log('beforeExit', code));
process.on('exit', (code) => {
  console.log('exit', code);
  process.exitCode = 5;
});
process.exitCode = 3;
