'use strict';

// The main script for --eval and --print: the text runs as a script of the
// global scope named "[eval]", with require(), module and exports relative
// to the working directory; --print writes its completion value as
// console.log would.

const { getOptionValue } = require('internal/options');
const { evalScript } = require('internal/modules/cjs');

markBootstrapComplete();
evalScript('[eval]', getOptionValue('--eval'), getOptionValue('--print'));
