'use strict';

// The main script for --check: compiles the file (or standard input) as a
// CommonJS module without running it. A syntax error is thrown like any
// uncaught exception.

const { compileFunction, readFile, readStdin } = internalBinding('startup');
const { resolvePath } = require('internal/modules/cjs');

markBootstrapComplete();
const file = process.argv[1];
const filename = file === undefined || file === '-' ? '[stdin]' : resolvePath(process.cwd(), file);
const source = filename === '[stdin]' ? readStdin() : readFile(filename);
compileFunction(source.startsWith('#!') ? `//${source}` : source, filename,
                ['exports', 'require', 'module', '__filename', '__dirname']);
