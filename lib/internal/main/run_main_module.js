'use strict';

// The main script for `fesk file.js ...`: runs the file as the CommonJS
// main module. process.argv[1] becomes the absolute path as given (the
// module's filename may differ: an added extension, a resolved link).

const { resolvePath, runMain } = require('internal/modules/cjs');

markBootstrapComplete();
process.argv[1] = resolvePath(process.cwd(), process.argv[1]);
runMain(process.argv[1]);
