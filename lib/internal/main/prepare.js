'use strict';

// Runs before every main script: applies the options that the bootstrap
// could not read yet, then loads the modules that --preload names, in
// order, relative to the working directory.

const { getOptionValue } = require('internal/options');
const { applyWarningOptions } = require('internal/process/warning');

applyWarningOptions();
// A child made by fork() opens its message channel before any script of
// the program runs.
require('internal/child_process/channel').setUpChannelFromEnvironment();

const preloads = getOptionValue('--preload');
if (preloads.length > 0) {
  const { makeRequire } = require('internal/modules/cjs');
  const requireFromCwd = makeRequire({ filename: `${process.cwd()}/[preload]` });
  for (let i = 0; i < preloads.length; i++) requireFromCwd(preloads[i]);
}
