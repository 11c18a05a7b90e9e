// @exit 7
// @stderr-match Error: from the handler\n    at {file}:8:9
// @stderr-match \A(?![\s\S]*Error: first)
// A fatal-exception handler that throws ends the process with 7, and its
// own exception is the one reported.
process.on('uncaughtException', () => {
  globalThis.reached = true;
  throw new Error('from the handler');
});
throw new Error('first');
