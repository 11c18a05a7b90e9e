'use strict';

// The bootstrap of a worker thread's environment. Worker threads cannot be
// started in this build yet; their environments get the executable path as
// process.argv[0], as the main thread's does.

const { ObjectDefineProperty } = intrinsics;

// process.argv0 keeps the name as the command line gave it.
ObjectDefineProperty(process, 'argv0', { value: process.argv[0], enumerable: true });
process.argv[0] = process.execPath;
