'use strict';

// The bootstrap of the main thread's environment: process.argv[0] is the
// absolute path of the executable, whatever the command line called it.

const { ObjectDefineProperty } = intrinsics;

// process.argv0 keeps the name as the command line gave it.
ObjectDefineProperty(process, 'argv0', { value: process.argv[0], enumerable: true });
process.argv[0] = process.execPath;
