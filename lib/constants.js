'use strict';

// The constants module: one flat, frozen object of the operating system's
// add-on loading flags, error numbers, scheduling priorities and signals,
// and the file-system and crypto constants, for code that reads them here
// rather than from os.constants, fs.constants and crypto.constants.
// Priorities carry the names os.constants.priority gives them.

const { ObjectFreeze, ObjectKeys, StringPrototypeSlice } = intrinsics;
const { os, fs, crypto } = internalBinding('constants');

const priority = {};
const priorityNames = ObjectKeys(os.priority);
for (let i = 0; i < priorityNames.length; i++) {
  priority[StringPrototypeSlice(priorityNames[i], 3)] = os.priority[priorityNames[i]];
}

module.exports = ObjectFreeze({
  ...os.dlopen, ...os.errno, ...priority, ...os.signals, ...fs, ...crypto,
});
