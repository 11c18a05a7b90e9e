'use strict';

// The bootstrap of a worker thread's environment: it gets the executable
// path as process.argv[0], as the main thread's does.

const { ObjectDefineProperty } = intrinsics;

// process.argv0 keeps the name as the command line gave it.
ObjectDefineProperty(process, 'argv0', { value: process.argv[0], enumerable: true });
process.argv[0] = process.execPath;

// Native code makes this environment's port to its parent before the main
// script runs: the port class must be an event target by then.
require('internal/worker/io');
