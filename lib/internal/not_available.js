'use strict';

// What a main script does for a feature this build does not have yet: it
// says so on standard error and ends the run with exit code 1.

const { writeStderr } = internalBinding('startup');
const errors = require('internal/errors');

function report(feature) {
  writeStderr(`fesk: ${errors.notAvailableYet(feature).message}\n`);
  process.exitCode = 1;
}

module.exports = { report };
