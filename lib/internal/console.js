'use strict';

// The console global: every method that a console has, whose work
// (formatting, the inspector, tables, counters and timers) loads on the first
// call of any of them from internal/console/output, so a program that never
// logs never compiles it. The methods keep their names, lengths and the
// aliases a console has (info and debug are log, warn is error,
// groupCollapsed is group).
//
// Easy to get wrong: rest arguments go on as the array they came in
// (spreading them would run the array iterator, which a program may have
// replaced); and console.trace makes its error here, so that its stack
// starts at the caller with only this file's frame to drop, as before.

const { Error } = intrinsics;

let output;
const load = () => (output ??= require('internal/console/output'));

function log(...args) { load().log(args); }
function error(...args) { load().error(args); }
function dir(value, options) { load().dir(value, options); }

function trace(...args) {
  const { traceMessage, printTrace } = load();
  printTrace(new Error(traceMessage(args)));
}

function assert(condition, ...data) { load().assert(condition, data); }
function count(label = 'default') { load().count(label); }
function countReset(label = 'default') { load().countReset(label); }
function time(label = 'default') { load().time(label); }
function timeEnd(label = 'default') { load().timeEnd(label); }
function timeLog(label = 'default', ...data) { load().timeLog(label, data); }
function group(...label) { load().group(label); }
function groupEnd() { load().groupEnd(); }
function table(data, properties) { load().table(data, properties); }

module.exports = {
  log,
  info: log,
  debug: log,
  dirxml: log,
  error,
  warn: error,
  trace,
  dir,
  assert,
  count,
  countReset,
  time,
  timeEnd,
  timeLog,
  group,
  groupCollapsed: group,
  groupEnd,
  table,
};
