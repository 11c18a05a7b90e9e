'use strict';

// The function native code calls with an exception that nothing caught
// (process.fatal_exception). It emits 'uncaughtException' and returns true
// when a listener took it; otherwise it writes a diagnostic report when
// --report-uncaught-exception asks for one, emits 'exit' with exit code 1 and
// returns false, and native code prints the report and ends the process
// with process.exitCode. An exception thrown by an 'exit' listener at that
// point is dropped: the first one is what gets reported.

function onUncaughtException(error, fromPromise) {
  const origin = fromPromise ? 'unhandledRejection' : 'uncaughtException';
  if (process.emit('uncaughtException', error, origin)) return true;
  try {
    require('internal/process/report').reportUncaughtException(error);
  } catch {
    // A report that cannot be written does not change how the run ends.
  }
  try {
    if (!process._exiting) {
      process._exiting = true;
      process.exitCode = 1;
      process.emit('exit', 1);
    } else if (!process.exitCode) {
      // Thrown while exiting (by an 'exit' listener after process.exit(0),
      // say): the run failed, and its status says so.
      process.exitCode = 1;
    }
  } catch {
    // The report of the original exception follows.
  }
  return false;
}

module.exports = { onUncaughtException };
