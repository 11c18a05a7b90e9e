'use strict';

// The main script for `fesk file.js ...`: runs the file as a CommonJS
// module. process.argv[1] becomes its absolute path.

const { resolvePath, runMain } = require('internal/modules/cjs');

markBootstrapComplete();
process.argv[1] = resolvePath(process.cwd(), process.argv[1]);
runMain(process.argv[1]);
