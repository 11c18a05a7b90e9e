'use strict';

// The constants module: one flat, frozen object of the operating system's
// add-on loading flags, error numbers, scheduling priorities and signals,
// and the file-system and crypto constants, for code that reads them here
// rather than from os.constants, fs.constants and crypto.constants.
// Priorities carry the names os.constants.priority gives them.

const { ObjectFreeze, ObjectKeys, StringPrototypeSlice } = intrinsics;
const { os, fs, crypto } = internalBinding('constants');

const priority = {};
for (const name of ObjectKeys(os.priority)) {
  priority[StringPrototypeSlice(name, 3)] = os.priority[name];
}

module.exports = ObjectFreeze({
  ...os.dlopen, ...os.errno, ...priority, ...os.signals, ...fs, ...crypto,
});
