'use strict';

// Runs before an embedder's own start callback, which takes the place of a
// main script: the bootstrap is complete from here on, so the options can
// be read.

const { applyWarningOptions } = require('internal/process/warning');

markBootstrapComplete();
applyWarningOptions();
