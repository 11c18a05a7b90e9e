// With --abort-on-uncaught-exception an uncaught exception aborts (134)
// instead of going to the process object.
// @args --abort-on-uncaught-exception
// @exit 134
// @stderr-match Error: abort here
process.on('uncaughtException', () => console.log('never'));
throw new Error('abort here');
