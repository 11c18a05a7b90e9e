'use strict';

// The process module: the process object itself, for programs that load it
// as a module (require('process'), import process from 'fesk:process').

module.exports = process;
