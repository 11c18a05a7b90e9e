'use strict';

// The main script for `fesk file.js ...`: runs the file as the main module,
// an ES module when it is one (".mjs", or ".js" under a package whose
// "type" is "module"), else CommonJS. process.argv[1] becomes the absolute
// path as given (the module's filename may differ: an added extension, a
// resolved link).

const { isModuleFile, resolveFilename, resolvePath, runMain } =
  require('internal/modules/cjs');

markBootstrapComplete();
process.argv[1] = resolvePath(process.cwd(), process.argv[1]);
let filename;
try {
  filename = resolveFilename(process.argv[1], undefined, true);
} catch {
  // The CommonJS loader reports a missing main module.
}
if (filename !== undefined && isModuleFile(filename)) {
  require('internal/modules/esm').runMain(filename);
} else {
  runMain(process.argv[1]);
}
