// process.exit() ends the process through the environment's exit handler:
// the exit event runs once with the code, nothing after the call runs, and
// there is no before-exit event.
// @exit 3
// @stdout before
// @stdout exit 3
process.on('beforeExit', () => console.log('beforeExit'));
process.on('exit', (code) => console.log('exit', code));
console.log('before');
process.exit(3);
console.log('after');
