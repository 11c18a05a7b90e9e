'use strict';

// Worker: a thread with an environment, loop and engine heap of its own,
// running a file (or code given as text) beside the environment that made
// it. The two meet only through messages:
//  - an internal channel (the native worker's `port`, and the worker
//    environment's own port) carries the start message, the worker's
//    standard output and error, and an uncaught error that ended it;
//  - a public channel, whose far end the start message carries, is what
//    worker.postMessage and the worker's parentPort use.
//
// The worker's exit (the native onThreadExit) first delivers whatever both
// channels still hold, so that nothing the worker sent before it ended is
// lost, then emits 'error' for an error that ended it, ends the output
// streams and emits 'exit' with the code.
//
// Environment data (setEnvironmentData) is copied into each worker at its
// start; later changes on either side stay there.

const { ArrayIsArray, ArrayPrototypeMap, Float64Array, FunctionPrototypeCall, NumberIsFinite,
        Promise, GuardedMap, GuardedSet, String,
        StringPrototypeStartsWith, Symbol } = intrinsics;
const { Buffer } = require('buffer');
const EventEmitter = require('events');
const path = require('path');
const { codes: { ERR_INVALID_ARG_TYPE, ERR_INVALID_ARG_VALUE, ERR_WORKER_INIT_FAILED,
                 ERR_WORKER_INVALID_EXEC_ARGV, ERR_WORKER_NOT_RUNNING, ERR_WORKER_OUT_OF_MEMORY,
                 ERR_WORKER_PATH, ERR_WORKER_UNSERIALIZABLE_ERROR } } = require('internal/errors');
const { MessageChannel, transferListOf } = require('internal/worker/io');
const messaging = internalBinding('messaging');
const { WorkerThread, threadNumber, onMainThread, LIMIT_YOUNG_MB, LIMIT_OLD_MB, LIMIT_CODE_MB,
        LIMIT_STACK_MB, LIMIT_COUNT } = internalBinding('worker');

// The messages of the internal channel.
const kLoad = 'load';
const kStdio = 'stdio';
const kError = 'error';
const kErrorText = 'error-text';

const SHARE_ENV = Symbol.for('fesk.worker_threads.SHARE_ENV');

const environmentData = new GuardedMap();

function getEnvironmentData(key) {
  return environmentData.get(key);
}

function setEnvironmentData(key, value) {
  if (value === undefined) environmentData.delete(key);
  else environmentData.set(key, value);
}

const kLimitNames = ['maxYoungGenerationSizeMb', 'maxOldGenerationSizeMb', 'codeRangeSizeMb',
                     'stackSizeMb'];

function limitsOf(resourceLimits) {
  const limits = new Float64Array(LIMIT_COUNT);
  limits.fill(-1);
  if (resourceLimits === undefined) return limits;
  if (resourceLimits === null || typeof resourceLimits !== 'object') {
    throw new ERR_INVALID_ARG_TYPE('options.resourceLimits', 'object', resourceLimits);
  }
  for (let i = 0; i < LIMIT_COUNT; i++) {
    const value = resourceLimits[kLimitNames[i]];
    if (value === undefined) continue;
    if (typeof value !== 'number' || !NumberIsFinite(value)) {
      throw new ERR_INVALID_ARG_TYPE(`options.resourceLimits.${kLimitNames[i]}`, 'number', value);
    }
    limits[i] = value;
  }
  return limits;
}

function limitsObject(limits) {
  return {
    maxYoungGenerationSizeMb: limits[LIMIT_YOUNG_MB],
    maxOldGenerationSizeMb: limits[LIMIT_OLD_MB],
    codeRangeSizeMb: limits[LIMIT_CODE_MB],
    stackSizeMb: limits[LIMIT_STACK_MB],
  };
}

function scriptPathOf(filename) {
  if (filename !== null && typeof filename === 'object' && filename.href !== undefined) {
    return require('internal/url').fileURLToPath(filename);
  }
  if (typeof filename !== 'string') {
    throw new ERR_INVALID_ARG_TYPE('filename', ['string', 'URL'], filename);
  }
  if (StringPrototypeStartsWith(filename, 'file:')) {
    return require('internal/url').fileURLToPath(filename);
  }
  if (!path.isAbsolute(filename) && !StringPrototypeStartsWith(filename, './') &&
      !StringPrototypeStartsWith(filename, '../')) {
    throw new ERR_WORKER_PATH(filename);
  }
  return path.resolve(filename);
}

// The environment variables: null copies the parent's, undefined shares
// them, an object gives the worker its own.
function variablesOf(env) {
  if (env === SHARE_ENV) return undefined;
  if (env === undefined || env === process.env) return null;
  if (env === null || typeof env !== 'object') {
    throw new ERR_INVALID_ARG_TYPE('options.env', ['object', 'SHARE_ENV'], env);
  }
  return env;
}

// A worker's stdout or stderr as its parent reads them. The stream module
// loads on the first Worker, not in every worker that loads this module.
let WorkerOutput;
function workerOutput() {
  WorkerOutput ??= class WorkerOutput extends require('stream').Readable {
    constructor() {
      super({ read() {} });
    }
  };
  return new WorkerOutput();
}

const kHandle = Symbol('kHandle');
const kPublicPort = Symbol('kPublicPort');

class Worker extends EventEmitter {
  #exited = false;
  #exitCode = undefined;
  // The internal channel's port; the native worker lets go of it (its
  // `port` becomes undefined) before onThreadExit runs.
  #internalPort;
  #limits;
  #threadId;
  // The rejections of heap snapshots asked for and not yet received.
  #snapshotRejects = new GuardedSet();

  constructor(filename, options = {}) {
    super();
    if (options === null || typeof options !== 'object') {
      throw new ERR_INVALID_ARG_TYPE('options', 'object', options);
    }
    const doEval = options.eval === true;
    let script;
    if (doEval) {
      if (typeof filename !== 'string') {
        throw new ERR_INVALID_ARG_VALUE('options.eval', options.eval,
                                        'must be false when \'filename\' is not a string');
      }
      script = filename;
    } else {
      script = scriptPathOf(filename);
    }
    let argv = [];
    if (options.argv !== undefined) {
      if (!ArrayIsArray(options.argv)) {
        throw new ERR_INVALID_ARG_TYPE('options.argv', 'Array', options.argv);
      }
      argv = ArrayPrototypeMap(options.argv, String);
    }
    let execArgv;
    if (options.execArgv !== undefined) {
      if (!ArrayIsArray(options.execArgv)) {
        throw new ERR_INVALID_ARG_TYPE('options.execArgv', 'Array', options.execArgv);
      }
      execArgv = options.execArgv;
    }
    const variables = variablesOf(options.env);
    const limits = limitsOf(options.resourceLimits);
    const transfer = transferListOf(options.transferList);

    const handle = new WorkerThread(variables, execArgv, limits,
                                    options.trackUnmanagedFds !== false);
    if (handle.rejectedRuntimeArgs !== undefined) {
      throw new ERR_WORKER_INVALID_EXEC_ARGV(handle.rejectedRuntimeArgs);
    }
    this[kHandle] = handle;
    this.#threadId = handle.threadNumber;
    this.#limits = limits;
    handle.onThreadExit = (code, errorCode, errorMessage) =>
      this.#onExit(code, errorCode, errorMessage);

    const internal = handle.port;
    this.#internalPort = internal;
    internal.on('message', (message) => this.#onInternalMessage(message));
    internal.unref();

    const { port1, port2 } = new MessageChannel();
    this[kPublicPort] = port1;
    port1.on('message', (message) => this.emit('message', message));
    port1.on('messageerror', (error) => this.emit('messageerror', error));

    this.stdin = null;
    this.stdout = workerOutput();
    this.stderr = workerOutput();
    if (options.stdout !== true) this.stdout.pipe(process.stdout);
    if (options.stderr !== true) this.stderr.pipe(process.stderr);

    const load = {
      type: kLoad,
      doEval,
      script,
      argv,
      workerData: options.workerData,
      environmentData,
      publicPort: port2,
    };
    internal.postMessage(load, transfer === undefined ? [port2] : [port2, ...transfer]);
    handle.launch();
    process.nextTick(() => { if (!this.#exited) this.emit('online'); });
  }

  #onInternalMessage(message) {
    switch (message.type) {
      case kStdio: {
        const { chunk } = message;
        const stream = message.stream === 'stderr' ? this.stderr : this.stdout;
        if (typeof chunk === 'string') stream.push(chunk, message.encoding);
        else stream.push(Buffer.from(chunk.buffer, chunk.byteOffset, chunk.byteLength));
        return;
      }
      case kError:
        this.emit('error', message.error);
        return;
      case kErrorText:
        this.emit('error', new ERR_WORKER_UNSERIALIZABLE_ERROR());
        return;
    }
  }

  #onExit(code, errorCode, errorMessage) {
    const handle = this[kHandle];
    this.#limits = handle.readLimits();
    // What the worker sent before it ended comes first: its messages, its
    // output and the error that ended it, which may still wait in the
    // ports' queues when the exit is reported.
    messaging.drainPort(this[kPublicPort]);
    messaging.drainPort(this.#internalPort);
    this[kPublicPort].close();
    this.#exited = true;
    this.#exitCode = code;
    for (const reject of this.#snapshotRejects) reject(new ERR_WORKER_NOT_RUNNING());
    this.#snapshotRejects.clear();
    if (errorCode === 'ERR_WORKER_OUT_OF_MEMORY') {
      this.emit('error', new ERR_WORKER_OUT_OF_MEMORY(errorMessage));
    } else if (errorCode === 'ERR_WORKER_INIT_FAILED') {
      this.emit('error', new ERR_WORKER_INIT_FAILED(errorMessage));
    }
    this.stdout.push(null);
    this.stderr.push(null);
    this.emit('exit', code);
    this.removeAllListeners('message');
    this.removeAllListeners('messageerror');
  }

  // The worker's loop as eventLoopUtilization tells it: idle and active
  // milliseconds since its loop started (zeros while it has none).
  get performance() {
    const handle = this[kHandle];
    const exited = () => this.#exited;
    return {
      eventLoopUtilization() {
        const idle = exited() ? -1 : handle.loopIdleMillis();
        const start = exited() ? -1 : handle.loopStartMillis();
        if (idle < 0 || start < 0) return { idle: 0, active: 0, utilization: 0 };
        const active = require('perf_hooks').performance.now() - start - idle;
        return { idle, active, utilization: active / (idle + active) };
      },
    };
  }

  get threadId() {
    return this.#exited ? -1 : this.#threadId;
  }

  get resourceLimits() {
    if (this.#exited) return {};
    return limitsObject(this[kHandle].readLimits());
  }

  postMessage(...args) {
    if (this.#exited) return;
    FunctionPrototypeCall(this[kPublicPort].postMessage, this[kPublicPort], ...args);
  }

  terminate(callback = undefined) {
    if (callback !== undefined) {
      if (typeof callback !== 'function') {
        throw new ERR_INVALID_ARG_TYPE('callback', 'Function', callback);
      }
      process.emitWarning('Passing a callback to worker.terminate() is deprecated. ' +
                          'It returns a Promise instead.', 'DeprecationWarning');
      this.once('exit', (code) => callback(null, code));
    }
    if (this.#exited) return new Promise((resolve) => resolve(this.#exitCode));
    return new Promise((resolve) => {
      this.once('exit', resolve);
      this[kHandle].requestStop();
    });
  }

  ref() {
    if (this.#exited) return;
    this[kHandle].holdLoop();
    this[kPublicPort].ref();
  }

  unref() {
    if (this.#exited) return;
    this[kHandle].releaseLoop();
    this[kPublicPort].unref();
  }

  // A readable stream of the worker's heap snapshot, which the worker takes
  // on its own thread; rejected when the worker ends first.
  getHeapSnapshot() {
    const request = this.#exited ? undefined : this[kHandle].requestHeapSnapshot();
    return new Promise((resolve, reject) => {
      if (request === undefined) {
        reject(new ERR_WORKER_NOT_RUNNING());
        return;
      }
      this.#snapshotRejects.add(reject);
      request.onSnapshot = (handle, error) => {
        this.#snapshotRejects.delete(reject);
        if (handle === undefined) reject(error);
        else resolve(new (require('internal/heap_utils').HeapSnapshotStream)(handle));
      };
    });
  }
}

// What a worker's main script sets up for the worker_threads module.
const workerState = {
  isMainThread: onMainThread,
  threadId: threadNumber,
  parentPort: null,
  workerData: null,
  resourceLimits: {},
};

module.exports = {
  SHARE_ENV,
  Worker,
  getEnvironmentData,
  kLoad,
  kStdio,
  kError,
  kErrorText,
  limitsObject,
  setEnvironmentData,
  workerState,
};
