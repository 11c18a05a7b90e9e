'use strict';

// The process methods every environment has, over the process-methods
// binding: hrtime (and hrtime.bigint), uptime, memoryUsage (and
// memoryUsage.rss), cpuUsage, kill and umask (reading; the owner of the
// process may also set it).
//
// The clock writes into one buffer shared with the binding instead of
// returning a value, so reading it allocates nothing in native code.

const { ArrayIsArray, BigUint64Array, Error, Float64Array, NumberIsInteger, NumberParseInt,
        ObjectPrototypeHasOwnProperty, RegExpPrototypeTest, Uint32Array } = intrinsics;
const binding = internalBinding('process_methods');
const { os: { signals } } = internalBinding('constants');
const { codes: { ERR_INVALID_ARG_TYPE, ERR_INVALID_ARG_VALUE, ERR_OUT_OF_RANGE,
                 ERR_UNKNOWN_SIGNAL } } =
  require('internal/errors');
const { validateInt32, validateNumber, validateObject } = require('internal/validators');

const timeWords = new Uint32Array(binding.timeResultBuffer);
const timeBig = new BigUint64Array(binding.timeResultBuffer, 0, 1);

function hrtime(previous) {
  binding.highResTime();
  const seconds = timeWords[0] * 0x100000000 + timeWords[1];
  const nanoseconds = timeWords[2];
  if (previous === undefined) return [seconds, nanoseconds];
  if (!ArrayIsArray(previous)) throw new ERR_INVALID_ARG_TYPE('time', 'Array', previous);
  if (previous.length !== 2) {
    throw new ERR_OUT_OF_RANGE('time', '2', previous.length);
  }
  let secondsDiff = seconds - previous[0];
  let nanosDiff = nanoseconds - previous[1];
  if (nanosDiff < 0) {
    secondsDiff -= 1;
    nanosDiff += 1e9;
  }
  return [secondsDiff, nanosDiff];
}

hrtime.bigint = function bigint() {
  binding.highResTimeBig();
  return timeBig[0];
};

function uptime() {
  return binding.processUptime();
}

const memoryFigures = new Float64Array(5);
function memoryUsage() {
  binding.fillMemoryUsage(memoryFigures);
  return {
    rss: memoryFigures[0],
    heapTotal: memoryFigures[1],
    heapUsed: memoryFigures[2],
    external: memoryFigures[3],
    arrayBuffers: memoryFigures[4],
  };
}
memoryUsage.rss = () => binding.residentSetSize();

const cpuFigures = new Float64Array(2);
function cpuUsage(previous) {
  binding.fillCpuUsage(cpuFigures);
  const user = cpuFigures[0];
  const system = cpuFigures[1];
  if (previous === undefined) return { user, system };
  validateObject(previous, 'previousValue');
  validateNumber(previous.user, 'previousValue.user', 0);
  validateNumber(previous.system, 'previousValue.system', 0);
  return { user: user - previous.user, system: system - previous.system };
}

// The pid must be a whole number (negative ones name process groups) and the
// signal a known name or a whole signal number: a loose conversion would
// turn NaN, true or '1' into signal 0 or pid 1.
function kill(pid, signal = 'SIGTERM') {
  validateInt32(pid, 'pid');
  let number;
  if (typeof signal === 'number') {
    validateInt32(signal, 'signal', 0);
    number = signal;
  } else if (typeof signal === 'string') {
    number = ObjectPrototypeHasOwnProperty(signals, signal) ? signals[signal] : undefined;
    if (typeof number !== 'number') throw new ERR_UNKNOWN_SIGNAL(signal);
  } else {
    throw new ERR_INVALID_ARG_TYPE('signal', ['string', 'number'], signal);
  }
  const result = binding.sendSignal(pid + 0, number + 0);  // -0 is no Int32 to the binding
  if (result !== 0) {
    const { errorName } = internalBinding('uv');
    const error = new Error(`kill ${errorName(result)}`);
    error.code = errorName(result);
    error.errno = result;
    error.syscall = 'kill';
    throw error;
  }
  return true;
}

// The mask as a number: an octal string ("022") or an integer.
function parseMask(mask) {
  if (typeof mask === 'string' && RegExpPrototypeTest(/^[0-7]+$/, mask)) mask = NumberParseInt(mask, 8);
  if (typeof mask !== 'number' || !NumberIsInteger(mask)) {
    throw new ERR_INVALID_ARG_VALUE('mask', mask, 'must be a 32-bit unsigned integer or an ' +
                                    'octal string');
  }
  if (mask < 0 || mask > 0xffffffff) {
    throw new ERR_OUT_OF_RANGE('mask', '>= 0 && <= 4294967295', mask);
  }
  return mask + 0;  // -0 is no unsigned integer to the binding
}

// An environment that does not own the process replaces this with one
// that only reads (bootstrap/no_process_owner).
function umask(mask) {
  return binding.fileModeMask(mask === undefined ? undefined : parseMask(mask));
}

function installProcessMethods() {
  process.hrtime = hrtime;
  process.uptime = uptime;
  process.memoryUsage = memoryUsage;
  process.cpuUsage = cpuUsage;
  process.kill = kill;
  process.umask = umask;
  // Loads a native add-on into module.exports; the binding checks its
  // arguments and reports a library that cannot be opened.
  process.dlopen = binding.dlopen;
}

module.exports = { hrtime, installProcessMethods };
