'use strict';

// Signal events on the process object: the first listener of a signal name
// ('SIGINT', 'SIGTERM', 'SIGUSR2', ...) starts a watcher over the signal
// binding, and removing the last one closes it, which gives the signal its
// default action back (for SIGINT and SIGTERM: restore the terminal, then
// end the process). Each delivery calls the listeners with the signal's
// name and number.
//
// Easy to get wrong: a watcher must not keep the process alive by itself
// (a program with only a SIGINT listener still ends when its work is done),
// so it is unreferenced; and a signal the system never lets a program catch
// (SIGKILL, SIGSTOP) is refused when its listener is added, before the
// listener is in place, with the watcher closed again.
//
// With --trace-sigint a watchdog prints the running script's stack on
// SIGINT and lets the signal end the process; a 'SIGINT' listener takes
// the signal from it while it is there.

const { GuardedMap, ObjectPrototypeHasOwnProperty } = intrinsics;
const { os: { signals } } = internalBinding('constants');

const watchers = new GuardedMap();

function isSignal(type) {
  return typeof type === 'string' && type.length > 3 && type[0] === 'S' &&
         ObjectPrototypeHasOwnProperty(signals, type);
}

function onSignal(number) {
  process.emit(this.signalName, this.signalName, number);
}

// --trace-sigint: the watchdog that prints the stack on SIGINT, while no
// 'SIGINT' listener takes the signal.
let sigintTrace = null;

function traceSigint() {
  sigintTrace = new (internalBinding('watchdog').TraceSigintWatchdog)();
  if (!watchers.has('SIGINT')) sigintTrace.start();
}

function startListeningIfSignal(type) {
  if (!isSignal(type) || watchers.has(type)) return;
  if (type === 'SIGINT') sigintTrace?.stop();
  const { Signal } = internalBinding('signal_wrap');
  const watcher = new Signal();
  watcher.unref();
  watcher.signalName = type;
  watcher.onsignal = onSignal;
  const err = watcher.start(signals[type]);
  if (err !== 0) {
    watcher.close();
    const { errnoException } = require('internal/net');
    throw errnoException(err, 'uv_signal_start');
  }
  watchers.set(type, watcher);
}

function stopListeningIfSignal(type) {
  const watcher = watchers.get(type);
  if (watcher === undefined || process.listenerCount(type) > 0) return;
  watchers.delete(type);
  watcher.close();
  if (type === 'SIGINT') sigintTrace?.start();
}

function installSignalEvents() {
  process.on('newListener', startListeningIfSignal);
  process.on('removeListener', stopListeningIfSignal);
}

module.exports = { installSignalEvents, traceSigint };
