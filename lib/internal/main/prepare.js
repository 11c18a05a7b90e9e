'use strict';

// Runs before every main script: applies the options that the bootstrap
// could not read yet, then loads the modules that --preload names, in
// order, relative to the working directory.

const { getOptionValue } = require('internal/options');
const { applyWarningOptions } = require('internal/process/warning');

applyWarningOptions();
// import() and import.meta reach the ES module loader, loaded on first use,
// or the owner of a record that a module class of vm made.
{
  const { installDynamicImportHook, installImportMetaHook } = internalBinding('module_records');
  const ownerOfRecord = (record) => require('internal/modules/record_owners').ownerOfRecord(record);
  installDynamicImportHook((referrer, specifier, assertions) => {
    const owner = ownerOfRecord(referrer);
    if (owner !== undefined) return owner.importDynamically(specifier, assertions);
    return require('internal/modules/esm').dynamicImport(referrer, specifier);
  });
  installImportMetaHook((record, meta) => {
    const owner = ownerOfRecord(record);
    if (owner !== undefined) owner.initializeImportMeta(meta);
    else require('internal/modules/esm').initializeImportMeta(record, meta);
  });
}
// A child made by fork() opens its message channel before any script of
// the program runs; any other process leaves the channel module unloaded.
if (process.env.FESK_CHANNEL_FD !== undefined) {
  require('internal/child_process/channel').setUpChannelFromEnvironment();
}

if (getOptionValue('--trace-sigint')) require('internal/process/signals').traceSigint();
if (getOptionValue('--report-on-signal')) require('internal/process/report').setUpReportOnSignal();
{
  const signal = getOptionValue('--heap-snapshot-signal');
  if (signal !== '') {
    require('internal/heap_utils').writeSnapshotsOnSignal(signal, getOptionValue('--diagnostic-dir'));
  }
}

const preloads = getOptionValue('--preload');
if (preloads.length > 0) {
  const { makeRequire } = require('internal/modules/cjs');
  const requireFromCwd = makeRequire({ filename: `${process.cwd()}/[preload]` });
  for (let i = 0; i < preloads.length; i++) requireFromCwd(preloads[i]);
}
