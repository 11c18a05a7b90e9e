'use strict';

// The main script for "fesk inspect", the debugger client, which this
// build does not have yet.

markBootstrapComplete();
require('internal/not_available').report('The debugger client (fesk inspect)');
