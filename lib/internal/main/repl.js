'use strict';

// The main script for the interactive prompt, which this build does not
// have yet.

markBootstrapComplete();
require('internal/not_available').report('The interactive prompt');
