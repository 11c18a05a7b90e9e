'use strict';

// The main script when no file is given and standard input is not a
// terminal: standard input, read to its end, is the program. It runs as
// --eval text does, named "[stdin]" (and --print prints its value); with
// --input-type=module it is a module.

const { readStdin } = internalBinding('startup');
const { getOptionValue } = require('internal/options');
const { evalScript } = require('internal/modules/cjs');

markBootstrapComplete();
if (getOptionValue('--input-type') === 'module') {
  require('internal/modules/esm').runMainSource('[stdin]', readStdin());
} else {
  evalScript('[stdin]', readStdin(), getOptionValue('--print'));
}
