// @exit 134
// @args --abort-on-uncaught-exception
// @stderr-match Error: no way back
// @stdout
// Asked to abort on an uncaught exception, the process ends with the abort
// status instead of asking the process object.
process.on('uncaughtException', () => { console.log('never'); });
throw new Error('no way back');
