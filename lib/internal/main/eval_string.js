'use strict';

// The main script for --eval and --print: the text runs as a script in the
// global scope, with require() relative to the working directory; --print
// writes its completion value.

const { getOptionValue } = require('internal/options');
const { makeRequire } = require('internal/modules/cjs');

markBootstrapComplete();
globalThis.require = makeRequire({ filename: `${process.cwd()}/[eval]` });
const indirectEval = eval;
const result = indirectEval(getOptionValue('--eval'));
if (getOptionValue('--print')) console.log(result);
