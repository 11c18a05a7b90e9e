'use strict';

// The main script for --eval and --print: the text runs as a script of the
// global scope named "[eval]", with require(), module and exports relative
// to the working directory; --print writes its completion value as
// console.log would. With --input-type=module the text is a module instead,
// named "[eval]" in the working folder.

const { getOptionValue } = require('internal/options');
const { evalScript } = require('internal/modules/cjs');

markBootstrapComplete();
if (getOptionValue('--input-type') === 'module') {
  require('internal/modules/esm').runMainSource('[eval]', getOptionValue('--eval'));
} else {
  evalScript('[eval]', getOptionValue('--eval'), getOptionValue('--print'));
}
