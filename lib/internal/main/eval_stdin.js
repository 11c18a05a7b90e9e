'use strict';

// The main script when no file is given and standard input is not a
// terminal: standard input is read to its end and run as a CommonJS module
// named "[stdin]" in the working directory.

const { readStdin } = internalBinding('startup');
const { runSource } = require('internal/modules/cjs');

markBootstrapComplete();
runSource('[stdin]', process.cwd(), readStdin());
