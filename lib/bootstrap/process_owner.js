'use strict';

// The process methods that change process-wide state, which only the
// environment that owns the process may use.

const processMethods = internalBinding('process_methods');
const { codes: { ERR_INVALID_ARG_TYPE } } = require('internal/errors');

require('internal/process/credentials').installCredentialSetters();
require('internal/process/signals').installSignalEvents();

process.abort = function abort() {
  processMethods.abortNow();
};

process.chdir = function chdir(directory) {
  if (typeof directory !== 'string') {
    throw new ERR_INVALID_ARG_TYPE('directory', 'a string', directory);
  }
  processMethods.changeDirectory(directory);
};
