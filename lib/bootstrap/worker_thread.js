'use strict';

// The bootstrap of a worker thread's environment. Worker threads cannot be
// started in this build yet; their environments get the executable path as
// process.argv[0], as the main thread's does.

process.argv[0] = process.execPath;
