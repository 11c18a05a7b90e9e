'use strict';

// The bootstrap of the main thread's environment: process.argv[0] is the
// absolute path of the executable, whatever the command line called it.

process.argv[0] = process.execPath;
