'use strict';

// The main script for --test, which this build does not have yet.

markBootstrapComplete();
require('internal/not_available').report('The test runner (--test)');
