'use strict';

// What a main script does for a feature this build does not have yet: it
// says so on standard error and ends the run with exit code 1.

const { writeStderr } = internalBinding('startup');
const { codes: { ERR_NOT_AVAILABLE } } = require('internal/errors');

function report(feature) {
  writeStderr(`fesk: ${new ERR_NOT_AVAILABLE(feature).message}\n`);
  process.exitCode = 1;
}

module.exports = { report };
