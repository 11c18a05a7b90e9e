'use strict';
// Calls every function a built-in module exports (its classes' methods and
// getters too, on real and on forged receivers) with a table of hostile
// arguments, and fails on an abort (the process dies), a hang (ctest's time
// limit) or a wrong success (a call in the table of cases that must fail
// returns instead). Usage:
//
//   fesk test/hostile/run.js MODULE [--each]
//
// MODULE is a built-in module id, or "process" (the process object) or
// "globals" (the functions and classes fesk puts on the global object).
// --each prints every call before it is made, to find the one that aborts.
//
// Every hostile value is made fresh for each call, because several count
// their reads: a getter that answers differently the second time, a proxy
// whose length grows, a view whose public size properties lie. The table
// runs three times: as it is, with Symbol.hasInstance of the view, buffer
// and array classes answering true for anything, and with lying size
// getters on the view prototypes (which only code that reads a view's
// public properties instead of the engine's own getters would see).
//
// Easy to get wrong: the helper runs in a scratch folder (ctest's working
// directory) and must never do anything with real effects outside it:
// functions that end the process, signal or renice other processes, change
// the process's identity or talk to the network are in the skip list with
// their reason. Results that keep the loop alive (timers, servers) are
// unreferenced, and the run ends on a timer of its own after the sync part.

const moduleId = process.argv[2];
const verbose = process.argv.includes('--each');
const exit = process.exit;
const { isPromise, isProxy } = require('util').types;
const fs = require('fs');
const write = (text) => fs.writeSync(1, `${text}\n`);

// ---- What is never called, and why ------------------------------------------

const kEnds = 'ends or aborts the process';
const kIdentity = 'changes the identity of the test process, which runs as root';
const kOthers = 'sends signals to or renices other processes';
const kNetwork = 'resolves names or connects to hosts, which may leave the machine';
const kSelf = "would take the helper's own output or handlers away";
const skip = {
  process: {
    exit: kEnds, abort: kEnds, reallyExit: kEnds, fatal_exception: kEnds,
    kill: `${kOthers} (tested on its own in test/script/lib/hostile_arguments.js)`,
    setuid: kIdentity, seteuid: kIdentity, setgid: kIdentity, setegid: kIdentity,
    setgroups: kIdentity, initgroups: kIdentity,
    dlopen: 'loads native code from the named file',
    stdout: kSelf, stderr: kSelf, stdin: kSelf,
    _events: kSelf, on: kSelf, off: kSelf, removeAllListeners: kSelf, removeListener: kSelf,
  },
  os: { setPriority: kOthers },
  net: { connect: kNetwork, createConnection: kNetwork, 'Socket.prototype.connect': kNetwork },
  dns: { '*': kNetwork },
  tls: { connect: kNetwork, 'TLSSocket.prototype.connect': kNetwork },
  http: {
    request: kNetwork, get: kNetwork, ClientRequest: kNetwork,
    'Agent.prototype.addRequest': kNetwork, 'Agent.prototype.createSocket': kNetwork,
    'Agent.prototype.createConnection': kNetwork,
  },
  https: { request: kNetwork, get: kNetwork },
  http2: { connect: kNetwork },
  tls: { connect: kNetwork },
  child_process: { fork: 'starts a program for each accepted call' },
  engine: {
    writeHeapSnapshot: 'walks the whole heap on each call (test/script/lib/engine_heap_snapshot.js)',
    getHeapSnapshot: 'walks the whole heap on each call (test/script/lib/engine_heap_snapshot.js)',
  },
  dgram: {
    'Socket.prototype.addMembership': 'joins a group on a real interface, which tells the network',
    'Socket.prototype.addSourceSpecificMembership':
      'joins a group on a real interface, which tells the network',
  },
  globals: { process: kSelf, console: kSelf, global: kSelf, globalThis: kSelf },
};
const skipped = skip[moduleId] ?? {};
const isSkipped = (name) => skipped['*'] !== undefined || skipped[name] !== undefined;

// ---- The scratch folder and the ordinary values --------------------------------

const cwd = process.cwd();
const FILE = `${cwd}/data.txt`;
const DIR = `${cwd}/folder`;
// An earlier run's calls may have left anything under these names (a folder
// named like the file, say): start from nothing.
for (const path of [FILE, DIR]) fs.rmSync(path, { recursive: true, force: true });
fs.writeFileSync(FILE, 'abcdefgh');
fs.mkdirSync(DIR, { recursive: true });
let fd = fs.openSync(FILE, 'r+');
const noop = () => {};
// The callback of the bases: what a call hands back (a descriptor, a handle,
// a directory) is closed, so that thousands of accepted calls leave no
// descriptors behind. Each target has its own, as completions come late.
let opensDescriptors = false;
let done = noop;

// A call may close the descriptor (or remove the scratch file): it is
// opened again, the file made again, whenever it is gone.
function freshFd() {
  try {
    fs.fstatSync(fd);
    return;
  } catch {}
  try {
    fd = fs.openSync(FILE, 'a+');
  } catch {
    // A call renamed the folder to the file's name, or the like.
    fs.rmSync(FILE, { recursive: true, force: true });
    fd = fs.openSync(FILE, 'a+');
  }
}

// A call given -0 as a descriptor closes standard input; the lowest free
// descriptor is 0 again then, and must not become the scratch file.
function freshStdin() {
  try {
    fs.fstatSync(0);
  } catch {
    fs.openSync('/dev/null', 'r');
  }
}

// The arguments around the hostile one: each base gives plausible values
// for the positions the hostile value does not take, so that a call gets
// past its first check and the later ones are reached too.
const bases = [
  () => [],
  () => [fd, Buffer.alloc(8), 0, 4, null, done],
  () => [FILE, 'utf8', done],
  () => [Buffer.alloc(8), 0, 4, 'utf8', done],
  () => ['abc', {}, done],
  () => [noop, 1, 'x'],
  () => [{}, 'name', done],
];
const kPositions = 3;
// Children are started only by the hostile values themselves. The stream
// modules do not get the scratch descriptor: a stream made over it would
// own it beside the helper, and a descriptor closed twice can be one the
// loop has opened in between (that is the program's own fault, not fesk's).
const kBasesFor = { child_process: [0], tty: [0, 2, 3, 4, 5, 6], net: [0, 2, 3, 4, 5, 6] };

// ---- The hostile values ----------------------------------------------------

// A real view whose own public size properties claim far more.
function lyingView() {
  const view = Buffer.alloc(8);
  for (const key of ['length', 'byteLength']) Object.defineProperty(view, key, { value: 2 ** 32 + 8 });
  Object.defineProperty(view, 'byteOffset', { value: 2 ** 30 });
  return view;
}
// A getter that answers `first`, then throws from the second read on.
function twoFaced(first) {
  let reads = 0;
  return new Proxy({}, {
    get(target, key) {
      if (key === Symbol.toPrimitive || key === 'then') return undefined;
      if (reads++ > 0) throw new Error('hostile: read twice');
      return first;
    },
  });
}
// An array whose element getter answers a view once and a number after.
function changingArray() {
  const list = [Buffer.alloc(2), Buffer.alloc(2)];
  let reads = 0;
  Object.defineProperty(list, 0, { get: () => (reads++ === 0 ? Buffer.alloc(2) : 2 ** 32 + 8) });
  return list;
}
function throwingArray() {
  const list = [Buffer.alloc(1)];
  Object.defineProperty(list, 0, { get() { throw new Error('hostile: element getter'); } });
  return list;
}
// (A length within the limits is taken at its word: an array-like of
// 2^32-1 elements is read element by element, as the program asked; the
// lengths in the table lie beyond every limit instead.)
// A proxy over an array whose length lies; iterated or turned into a string
// it acts as the short array it is (an endless iterator is a program's own
// choice, not a lie).
function longProxy() {
  const target = [Buffer.alloc(1)];
  return new Proxy(target, {
    get(t, key) {
      if (key === 'length') return 2 ** 53;
      if (key === Symbol.iterator) return () => t[Symbol.iterator]();
      if (key === Symbol.toPrimitive) return () => 'long';
      return t[key];
    },
  });
}
class Anything {
  static [Symbol.hasInstance]() { return true; }
}

const hostileValues = [
  // Whole numbers past 32 bits (2^32 + 8 wraps to 8, 2^53 + 2 is no safe
  // integer), but no size a program may really ask for: a 2 GiB buffer
  // filled byte by byte is slow without being wrong.
  () => NaN, () => Infinity, () => -Infinity, () => -0, () => -1, () => 1.5, () => 2 ** 32 + 8,
  () => 2 ** 53 + 2, () => -(2 ** 31) - 1, () => -(2 ** 32), () => 1n, () => -1n,
  () => '1', () => '', () => '0x10', () => '-1', () => true, () => null, () => Symbol('hostile'),
  () => Object.create(Uint8Array.prototype), () => Object.create(Buffer.prototype),
  () => Object.create(DataView.prototype), () => Object.create(ArrayBuffer.prototype),
  () => new Proxy(Buffer.alloc(8), {}), () => new Proxy(new ArrayBuffer(8), {}),
  () => new Proxy([Buffer.alloc(1)], {}),
  longProxy,
  lyingView, changingArray, throwingArray,
  () => ({ length: -1 }), () => ({ length: 2 ** 53 }), () => ({ length: NaN }),
  () => ({ byteLength: 2 ** 32 + 8, length: 2 ** 53, buffer: new ArrayBuffer(1), byteOffset: 0 }),
  () => twoFaced(4), () => twoFaced('utf8'), () => twoFaced(Buffer.alloc(4)),
  () => new Anything(), () => Object.create(null), () => new Proxy({}, {}),
  () => { const p = Proxy.revocable({}, {}); p.revoke(); return p.proxy; },
  () => new Proxy(noop, {}), () => [2 ** 53, -1, NaN],
  () => ({ valueOf() { throw new Error('hostile: valueOf'); } }),
  () => ({ toString() { return {}; }, valueOf() { return {}; } }),
];

// ---- The three rounds --------------------------------------------------------

const hasInstanceTargets = () => [Uint8Array, Object.getPrototypeOf(Uint8Array), ArrayBuffer,
                                  DataView, Buffer, Array, Date, Promise];
const lyingGetterTargets = () => [Object.getPrototypeOf(Uint8Array.prototype),
                                  Uint8Array.prototype, Buffer.prototype, DataView.prototype];

// Installs `define` on each target and returns the undo.
function patch(targets, keys, make) {
  const saved = [];
  for (const target of targets) {
    for (const key of keys) {
      saved.push([target, key, Object.getOwnPropertyDescriptor(target, key)]);
      Object.defineProperty(target, key, { configurable: true, ...make(key) });
    }
  }
  return () => {
    for (const [target, key, descriptor] of saved) {
      if (descriptor === undefined) delete target[key];
      else Object.defineProperty(target, key, descriptor);
    }
  };
}

// The later rounds only change what objects are taken for, so they run the
// object values on the bases that hold views.
const rounds = [
  ['plain', () => () => {}],
  ['hasInstance', () => patch(hasInstanceTargets(), [Symbol.hasInstance],
                              () => ({ value: () => true }))],
  ['lying getters', () => patch(lyingGetterTargets(), ['length', 'byteLength', 'byteOffset'],
                                (key) => ({ get: () => (key === 'byteOffset' ? 2 ** 30 : 2 ** 32 + 8) }))],
];

// ---- What is called ------------------------------------------------------------

// [name, function, receiver, class or undefined] for every function reachable
// from `root` (two levels deep), its classes' methods and accessors.
function collect(root) {
  const targets = [];
  const seen = new Set([Object.prototype, Function.prototype]);
  function walk(object, name, depth) {
    if (seen.has(object)) return;
    seen.add(object);
    for (const key of Reflect.ownKeys(object)) {
      if (typeof key !== 'string') continue;
      const path = name === '' ? key : `${name}.${key}`;
      if (isSkipped(path)) continue;
      let value;
      try {
        value = object[key];
      } catch {
        continue;
      }
      if (typeof value === 'function') {
        if (seen.has(value)) continue;
        targets.push({ path, fn: value, self: object });
        addClass(value, path);
        if (depth < 2) walk(value, path, depth + 1);
      } else if (value !== null && typeof value === 'object' && depth < 2 && !isProxy(value)) {
        walk(value, path, depth + 1);
      }
    }
  }
  function addClass(fn, path) {
    const proto = fn.prototype;
    if (proto === null || typeof proto !== 'object' || seen.has(proto)) return;
    seen.add(proto);
    for (const key of Reflect.ownKeys(proto)) {
      if (key === 'constructor' || typeof key !== 'string') continue;
      const member = `${path}.prototype.${key}`;
      if (isSkipped(member)) continue;
      const descriptor = Object.getOwnPropertyDescriptor(proto, key);
      if (typeof descriptor.value === 'function') {
        targets.push({ path: member, fn: descriptor.value, proto, ctor: fn });
      } else if (typeof descriptor.get === 'function') {
        targets.push({ path: member, fn: descriptor.get, proto, ctor: fn, getter: true });
      }
    }
  }
  if (typeof root === 'function') {
    targets.push({ path: moduleId, fn: root, self: undefined });
    addClass(root, moduleId);
  }
  walk(root, '', 0);
  return targets;
}

function globalsRoot() {
  const standard = new Set(['Function', 'Object', 'eval', 'Array', 'Boolean', 'JSON', 'Date',
    'Math', 'isNaN', 'isFinite', 'parseInt', 'parseFloat', 'NaN', 'Infinity', 'Number',
    'escape', 'unescape', 'decodeURI', 'encodeURI', 'decodeURIComponent', 'encodeURIComponent',
    'String', 'RegExp', 'Error', 'InternalError', 'AggregateError', 'EvalError', 'RangeError',
    'ReferenceError', 'SyntaxError', 'TypeError', 'URIError', 'ArrayBuffer', 'Int8Array',
    'Uint8Array', 'Int16Array', 'Uint16Array', 'Int32Array', 'Uint32Array', 'Float32Array',
    'Float64Array', 'Uint8ClampedArray', 'BigInt64Array', 'BigUint64Array', 'BigInt', 'Proxy',
    'WeakMap', 'Map', 'Set', 'DataView', 'Symbol', 'SharedArrayBuffer', 'Intl', 'Reflect',
    'WeakSet', 'Atomics', 'Promise', 'WebAssembly', 'FinalizationRegistry', 'WeakRef',
    'undefined', 'module', 'exports', 'require', '__filename', '__dirname']);
  const root = {};
  for (const key of Object.getOwnPropertyNames(globalThis)) {
    if (!standard.has(key)) root[key] = globalThis[key];
  }
  return root;
}

// test/fixtures/x509/ec.pem, from which a certificate class makes an
// instance.
const kCertificatePem =
  '-----BEGIN CERTIFICATE-----\n' +
  'MIIBjDCCATKgAwIBAgIBBzAKBggqhkjOPQQDAjAZMRcwFQYDVQQDDA5lYy5leGFt\n' +
  'cGxlLmNvbTAgFw0yNjEyMTYxNTM3MjZaGA8yMTI2MTEyMjE1MzcyNlowGTEXMBUG\n' +
  'A1UEAwwOZWMuZXhhbXBsZS5jb20wWTATBgcqhkjOPQIBBggqhkjOPQMBBwNCAARv\n' +
  'es01+lkha4yLxNLwGJBYVKIKLck8zNb8WShgwItxj0IChECTigAU7bcJ9QQC89fL\n' +
  'MUWckkQIv+A831nSV0rJo2kwZzAJBgNVHRMEAjAAMDsGA1UdEQQ0MDKCDmVjLmV4\n' +
  'YW1wbGUuY29toCAGCCsGAQUFBwgHoBQMEl93cm9uZy5leGFtcGxlLmNvbTAdBgNV\n' +
  'HQ4EFgQUQih4MQNog2aWORw5LKnBgdH6wNMwCgYIKoZIzj0EAwIDSAAwRQIgOCno\n' +
  'cRGXP9tOHLPPJk41ak1pmuBKmHv4Y0BGkZgFTzQCIQCzS4rYjaMtYj+gIR6drykR\n' +
  'QYNWb5rTN6SDmxgUT1hcow==\n' +
  '-----END CERTIFICATE-----\n';

// Arguments that make a module's class where the plain ones below do not: a
// datagram socket whose look-ups all answer the loopback, so that no name is
// resolved and every datagram stays on the machine.
const kMakeArgs = {
  dgram: [[{ type: 'udp4', lookup: (host, family, callback) => process.nextTick(callback, null,
                                                                                '127.0.0.1', 4) }]],
};

// One real instance of a class, when some plain arguments make one. The
// number comes last and is no descriptor: a stream made over one the loop
// owns would close it under the loop.
function instanceOf(ctor) {
  for (const args of [...(kMakeArgs[moduleId] ?? []), [], ['abc'], [{}], [noop], [Buffer.alloc(8)],
                      [65536], [kCertificatePem]]) {
    try {
      const made = Reflect.construct(ctor, args);
      if (made !== null && typeof made === 'object') return made;
    } catch {}
  }
  return undefined;
}

// ---- Running ------------------------------------------------------------------

let calls = 0;
let current = '';

// Whatever a call answered must not keep the loop alive, hold descriptors
// or reject unseen. A number is a descriptor only from the open calls.
function release(result, descriptor) {
  if (descriptor && typeof result === 'number' && result > 2 && result !== fd) {
    try {
      fs.closeSync(result);
    } catch {}
    return;
  }
  if (result === null || (typeof result !== 'object' && typeof result !== 'function')) return;
  try {
    if (isPromise(result)) {
      Promise.prototype.then.call(result, (value) => release(value, descriptor), noop);
      return;
    }
    if (isProxy(result)) return;
    if (typeof result.unref === 'function') result.unref();
    if (typeof result.closeSync === 'function') {
      result.closeSync();
    } else if (typeof result.close === 'function') {
      const closed = result.close();
      if (isPromise(closed)) Promise.prototype.then.call(closed, undefined, noop);
    }
  } catch {}
}
const settle = (result) => release(result, opensDescriptors);

function attempt(describe, run) {
  calls++;
  if (verbose) {
    current = describe();
    write(current);
  }
  try {
    settle(run());
  } catch {}
  freshStdin();
  freshFd();
}

function show(args) {
  return args.map((value) => {
    try {
      return typeof value === 'symbol' || isProxy(value) ? String(typeof value) : require('util')
        .inspect(value, { depth: 0, breakLength: Infinity });
    } catch {
      return '?';
    }
  }).join(', ');
}

const objectValues = hostileValues.filter((make) => {
  const value = make();
  return value !== null && typeof value === 'object';
});

function runTable(name, invoke, full, renew = noop) {
  const chosen = (kBasesFor[moduleId] ?? bases.map((_, i) => i))
    .filter((i) => full || i === 1 || i === 3);
  for (const base of chosen.map((i) => bases[i])) {
    for (let position = 0; position < kPositions; position++) {
      renew();
      for (const hostile of full ? hostileValues : objectValues) {
        attempt(() => `${name}(${show(placed(base, position, hostile))})`,
                () => invoke(placed(base, position, hostile)));
      }
    }
  }
}

function placed(base, position, hostile) {
  const args = base();
  while (args.length < position) args.push(undefined);
  args[position] = hostile();
  return args;
}

function runTarget(target, full) {
  const { path, fn, self, proto, ctor, getter } = target;
  const descriptor = /(^|\.)(open|openSync)$/.test(path);
  opensDescriptors = descriptor;
  done = (error, value) => release(value, descriptor);
  if (verbose) write(`-- ${path}: ${fs.readdirSync('/proc/self/fd').length} descriptors open`);
  if (proto === undefined) {
    runTable(path, (args) => Reflect.apply(fn, self, args), full);
    if (/^[A-Z]/.test(path.split('.').pop())) {
      runTable(`new ${path}`, (args) => Reflect.construct(fn, args), full);
    }
    return;
  }
  // Members: on forged receivers, then with the table on a real instance.
  const real = instanceOf(ctor);
  const receivers = [() => Object.create(proto), () => ({}), () => new Proxy(real ?? {}, {}),
                     () => Object.create(real ?? proto)];
  for (const receiver of receivers) {
    attempt(() => `${path} on a forged receiver`, () => Reflect.apply(fn, receiver(), []));
  }
  // A fresh instance for each call: thousands of accepted calls on one
  // (appends, writes) would make each later call slower than the last.
  // A fresh instance for each base and position: thousands of accepted
  // calls on one (appends, writes) would make each later call slower.
  if (real !== undefined && !getter) {
    let instance = real;
    runTable(path, (args) => Reflect.apply(fn, instance, args), full, () => {
      settle(instance);
      instance = instanceOf(ctor) ?? real;
    });
  }
  settle(real);
}

// ---- The calls that must fail ----------------------------------------------------

// [module, description, call]: each must throw or reject. These are the
// classes of fault found before; a new module adds its own.
const mustFail = [
  ['crypto', 'a certificate checked against a forged one',
   () => new (require('crypto').X509Certificate)(kCertificatePem)
     .checkIssued(Object.create(require('crypto').X509Certificate.prototype))],
  ['crypto', 'a certificate from a proxy of its bytes',
   () => new (require('crypto').X509Certificate)(new Proxy(Buffer.from(kCertificatePem), {}))],
  ['fs', 'readSync into a lying view', () => fs.readSync(fd, lyingView(), 0, 1000)],
  ['fs', 'writeSync of a forged view', () => fs.writeSync(fd, Object.create(Buffer.prototype))],
  ['fs', 'writevSync of a proxy', () => fs.writevSync(fd, new Proxy([Buffer.alloc(1)], {}))],
  ['fs', 'readvSync of a throwing element', () => fs.readvSync(fd, throwingArray())],
  ['fs', 'a read stream with a forged file handle',
   () => fs.createReadStream(null, { fd: Object.create(require('fs/promises').FileHandle.prototype) })],
  ['fs', 'a read stream ending before its start', () => fs.createReadStream(FILE, { start: 2, end: 1 })],
  ['fs', 'a write stream with an fs option of non-functions',
   () => fs.createWriteStream(FILE, { fs: { open: 1, write: 2, close: 3 } })],
  ['fs/promises', 'a stream over a stranger',
   () => require('fs/promises').FileHandle.prototype.createReadStream.call({})],
  ['buffer', 'from a negative length', () => Buffer.from({ length: -1 })],
  ['buffer', 'from a length of 2^53', () => Buffer.from({ length: 2 ** 53 })],
  ['globals', 'encodeInto a forged view',
   () => new TextEncoder().encodeInto('a', Object.create(Uint8Array.prototype))],
  ['globals', 'a Blob method on a proxy', () => Blob.prototype.slice.call(new Proxy(new Blob([]), {}))],
  ['process', 'kill with signal NaN', () => process.kill(process.pid, NaN)],
  ['process', 'kill with signal true', () => process.kill(process.pid, true)],
  ['process', 'kill of pid "1"', () => process.kill('1', 0)],
  ['crypto', 'sign with a forged key object',
   () => require('crypto').sign('sha256', Buffer.alloc(1),
                                Object.create(require('crypto').KeyObject.prototype))],
  ['crypto', 'verify with a proxy of a key object',
   () => require('crypto').createVerify('sha256').verify(
     new Proxy(require('crypto').createSecretKey(Buffer.alloc(1)), {}), Buffer.alloc(1))],
  ['timers/promises', 'bad options', () => require('timers/promises').setTimeout(1, 1, 5)],
  ['crypto', 'createCipheriv with a forged view as key',
   () => require('crypto').createCipheriv('aes-128-cbc', Object.create(Buffer.prototype),
                                          Buffer.alloc(16))],
  ['crypto', 'setAuthTag with a forged view',
   () => require('crypto').createDecipheriv('aes-128-gcm', Buffer.alloc(16), Buffer.alloc(12))
     .setAuthTag(Object.create(Uint8Array.prototype))],
  ['crypto', 'a cipher method on a forged receiver',
   () => require('crypto').Cipheriv.prototype.update.call(Object.create(
     require('crypto').Cipheriv.prototype), Buffer.alloc(1))],
  ['crypto', 'publicEncrypt with a proxy over a key object',
   () => require('crypto').publicEncrypt(new Proxy(require('crypto').createSecretKey(
     Buffer.alloc(16)), {}), Buffer.alloc(1))],
  ['crypto', 'subtle.encrypt with a forged CryptoKey',
   () => globalThis.crypto.subtle.encrypt({ name: 'AES-GCM', iv: Buffer.alloc(12) },
                                          Object.create(CryptoKey.prototype), Buffer.alloc(1))],
  ['crypto', 'subtle.encrypt with a lying counter length',
   () => globalThis.crypto.subtle.generateKey({ name: 'AES-CTR', length: 128 }, false, ['encrypt'])
     .then((key) => globalThis.crypto.subtle.encrypt({ name: 'AES-CTR', counter: lyingView(),
                                                       length: 64 }, key, Buffer.alloc(1)))],
];

async function checkMustFail() {
  const failures = [];
  for (const [id, what, run] of mustFail) {
    if (id !== moduleId) continue;
    let failed = false;
    try {
      await run();
    } catch {
      failed = true;
    }
    if (!failed) failures.push(what);
  }
  return failures;
}

// ---- Main ------------------------------------------------------------------------

process.on('uncaughtException', noop);
process.on('unhandledRejection', noop);
// A loop that empties before the run is over (a call took the helper's own
// timer away) is a failure too, not a quiet exit 0.
let finished = false;
process.on('exit', () => {
  if (finished) return;
  write(`${moduleId}: the run ended before it was over (after ${calls} calls)`);
  process.exitCode = 1;
});

async function main() {
  const root = moduleId === 'globals' ? globalsRoot() :
    moduleId === 'process' ? process : require(moduleId);
  // FESK_HOSTILE_ONLY=text keeps the targets whose name holds the text.
  const only = process.env.FESK_HOSTILE_ONLY;
  // FESK_HOSTILE_PART=i/n keeps every n-th target from the i-th (1-based), so
  // a module with many functions runs as n shorter tests; the must-fail
  // cases run in the first part only.
  const [part, parts] = (process.env.FESK_HOSTILE_PART ?? '1/1').split('/').map(Number);
  const targets = collect(root).filter((target, index) =>
    (only === undefined || target.path.includes(only)) && index % parts === part - 1);
  if (targets.length === 0) write(`${moduleId}: no functions`);
  for (const [name, begin] of rounds) {
    const undo = begin();
    try {
      for (const target of targets) {
        runTarget(target, name === 'plain');
        // Completions of what the target started (opened descriptors among
        // them) run before the next one starts more.
        await new Promise((resolve) => setTimeout(resolve, 0));
      }
    } finally {
      undo();
    }
    write(`${moduleId}: ${name} round done`);
  }
  const failures = part === 1 ? await checkMustFail() : [];
  // Callbacks and completions of what was started run now; then the run ends
  // whatever is still pending.
  setTimeout(() => {
    for (const what of failures) write(`wrong success: ${what}`);
    write(`${moduleId}: ${targets.length} functions, ${calls} calls, ` +
          `${failures.length === 0 ? 'no' : failures.length} wrong successes`);
    finished = true;
    exit(failures.length === 0 ? 0 : 1);
  }, 300);
}

main().catch((error) => {
  write(`helper failed: ${error?.stack ?? error}`);
  finished = true;
  exit(1);
});
