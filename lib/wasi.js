'use strict';

// The WebAssembly system interface (snapshot preview 1): a WASI object is one
// guest environment, over the wasi binding. Give its import object to the
// WebAssembly instance, then start() runs the guest's _start (a command) or
// initialize() its _initialize (a library). Available with --wasi.
//
//   new WASI({ args, env, preopens, stdin, stdout, stderr, returnOnExit })
//
// args: the guest's arguments; env: an object of its environment variables;
// preopens: guest path -> host directory, the only places a guest reaches;
// stdin, stdout, stderr: host descriptors (0, 1, 2); returnOnExit (true):
// proc_exit ends start() with the code, else it ends the process with it.
// start() returns the exit code (0 when _start returns).
//
// Easy to get wrong: the guest's memory is its instance's exported "memory",
// handed to the binding when the guest starts and not before, so a system
// call made earlier throws ERR_WASI_MEMORY_NOT_SET. A WASI object runs one
// guest, once. proc_exit unwinds the guest with an error only exitCodeOf()
// recognises.

const { FunctionPrototypeBind, ObjectEntries, ObjectGetOwnPropertyNames, ObjectKeys,
        StringPrototypeIncludes,
        WebAssemblyInstancePrototypeGetExports,
        WebAssemblyMemoryPrototypeGetBuffer } = intrinsics;
const binding = internalBinding('wasi');
const { codes: { ERR_INVALID_ARG_TYPE, ERR_INVALID_ARG_VALUE, ERR_WASI_ALREADY_STARTED } } =
  require('internal/errors');
const { validateArray, validateBoolean, validateFunction, validateInt32, validateObject,
        validateString } = require('internal/validators');

const { exitCodeOf } = binding;

// A string that reaches the guest or the host as a C string: a NUL would cut
// it short, and a host path cut short names another directory.
function validateCString(value, name) {
  validateString(value, name);
  if (StringPrototypeIncludes(value, '\u0000')) {
    throw new ERR_INVALID_ARG_VALUE(name, value, 'must be a string without null bytes');
  }
  return value;
}

// The instance's exports, and its memory, checked with the engine's own
// getters.
function exportsOf(instance) {
  validateObject(instance, 'instance');
  let exports;
  try {
    exports = WebAssemblyInstancePrototypeGetExports(instance);
  } catch {
    throw new ERR_INVALID_ARG_TYPE('instance', 'WebAssembly.Instance', instance);
  }
  const { memory } = exports;
  try {
    WebAssemblyMemoryPrototypeGetBuffer(memory);
  } catch {
    throw new ERR_INVALID_ARG_TYPE('instance.exports.memory', 'WebAssembly.Memory', memory);
  }
  return { exports, memory };
}

class WASI {
  #guest;
  #returnOnExit;
  #started = false;

  constructor(options = {}) {
    validateObject(options, 'options');
    const { args = [], env = {}, preopens = {}, stdin = 0, stdout = 1, stderr = 2,
            returnOnExit = true } = options;
    validateArray(args, 'options.args');
    const argv = [];
    for (let i = 0; i < args.length; i++) argv[i] = validateCString(args[i], `options.args[${i}]`);
    validateObject(env, 'options.env');
    const environment = [];
    const variables = ObjectEntries(env);
    for (let i = 0; i < variables.length; i++) {
      const [key, value] = variables[i];
      environment[i] = validateCString(`${key}=${value}`, `options.env.${key}`);
    }
    validateObject(preopens, 'options.preopens');
    const paths = [];
    const guestPaths = ObjectKeys(preopens);
    for (let i = 0; i < guestPaths.length; i++) {
      const guestPath = guestPaths[i];
      paths[2 * i] = validateCString(guestPath, 'options.preopens');
      paths[2 * i + 1] = validateCString(preopens[guestPath], `options.preopens.${guestPath}`);
    }
    const stdio = [validateInt32(stdin, 'options.stdin', 0),
                   validateInt32(stdout, 'options.stdout', 0),
                   validateInt32(stderr, 'options.stderr', 0)];
    validateBoolean(returnOnExit, 'options.returnOnExit');
    this.#returnOnExit = returnOnExit;
    this.#guest = new binding.WASI(argv, environment, paths, stdio);

    // The system calls, bound to this guest, as the guest imports them.
    const imports = { __proto__: null };
    const calls = binding.WASI.prototype;
    const names = ObjectGetOwnPropertyNames(calls);
    for (let i = 0; i < names.length; i++) {
      if (names[i] !== 'constructor') {
        imports[names[i]] = FunctionPrototypeBind(calls[names[i]], this.#guest);
      }
    }
    if (!returnOnExit) {
      const procExit = imports.proc_exit;
      imports.proc_exit = function proc_exit(code) {
        try {
          return procExit(code);
        } catch (error) {
          const exitCode = exitCodeOf(error);
          if (exitCode === undefined) throw error;
          process.exit(exitCode);
        }
      };
    }
    this.wasiImport = imports;
  }

  getImportObject() {
    return { wasi_snapshot_preview1: this.wasiImport };
  }

  // Runs a command: the instance's _start. Returns the exit code.
  start(instance) {
    const { exports, memory } = exportsOf(instance);
    const { _start, _initialize } = exports;
    validateFunction(_start, 'instance.exports._start');
    if (_initialize !== undefined) {
      throw new ERR_INVALID_ARG_TYPE('instance.exports._initialize', 'undefined', _initialize);
    }
    this.#begin(memory);
    return this.#run(_start);
  }

  // Sets up a library: the instance's _initialize, when it has one.
  initialize(instance) {
    const { exports, memory } = exportsOf(instance);
    const { _start, _initialize } = exports;
    if (_initialize !== undefined) validateFunction(_initialize, 'instance.exports._initialize');
    if (_start !== undefined) {
      throw new ERR_INVALID_ARG_TYPE('instance.exports._start', 'undefined', _start);
    }
    this.#begin(memory);
    if (_initialize !== undefined) this.#run(_initialize);
  }

  #begin(memory) {
    if (this.#started) throw new ERR_WASI_ALREADY_STARTED();
    this.#started = true;
    this.#guest._setMemory(memory);
  }

  #run(entry) {
    try {
      entry();
    } catch (error) {
      const code = exitCodeOf(error);
      if (code === undefined) throw error;
      return code;
    }
    return 0;
  }
}

module.exports = { WASI };
