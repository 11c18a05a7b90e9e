'use strict';

// The main script for --check: compiles the program without running it. A
// file is found and compiled as require() would load it (a module
// function, or JSON for a ".json" file); standard input is compiled as the
// script of the global scope it would run as. A syntax error is thrown
// like any uncaught exception, so the report names the file and line.

const { checkScript, readFile, readStdin } = internalBinding('startup');
const { checkFile, resolveFilename, resolvePath, stripPreamble } =
  require('internal/modules/cjs');

markBootstrapComplete();
const file = process.argv[1];
if (file === undefined || file === '-') {
  checkScript(stripPreamble(readStdin()), '[stdin]');
} else {
  const filename = resolveFilename(resolvePath(process.cwd(), file), undefined, true);
  checkFile(filename, readFile(filename));
}
