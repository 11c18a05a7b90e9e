'use strict';

// The main script of a worker thread, which this build cannot start yet.

markBootstrapComplete();
require('internal/not_available').report('Worker threads');
