'use strict';

// The main script for --profile-report, which this build does not have
// yet.

markBootstrapComplete();
require('internal/not_available').report('--profile-report');
