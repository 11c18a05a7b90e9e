'use strict';

// The module records that belong to a module object of the script-contexts
// module (vm) rather than to the ES module loader. The loader's import()
// and import.meta hooks see only the record; through this table they hand
// such a record to its owner, whose callbacks the user gave.
//
// The table is weak, so a record's entry never outlives the record; an
// owner is { importDynamically(specifier, assertions), initializeImportMeta(meta) }.

const { GuardedWeakMap } = intrinsics;

const owners = new GuardedWeakMap();

const adoptRecord = (record, owner) => { owners.set(record, owner); };
// The owner of `record`, or undefined (also for any value that is no object).
const ownerOfRecord = (record) => owners.get(record);

module.exports = { adoptRecord, ownerOfRecord };
