'use strict';

// The main script for --build-snapshot. fesk has no engine heap snapshots;
// the start function refuses the option before any environment exists, so
// only an embedder's environment can get here.

markBootstrapComplete();
require('internal/not_available').report('--build-snapshot');
