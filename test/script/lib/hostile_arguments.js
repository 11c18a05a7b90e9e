// @stdout ok
'use strict';
// Values that look right only by their public face (a prototype, a proxy,
// a public field, a loose number) get a coded error or the behaviour of
// the real thing, never an abort, a hang or a conversion to something else.
const assert = require('assert');

function code(attempt) {
  try {
    attempt();
  } catch (error) {
    return error.code;
  }
  return 'no error';
}

const encoder = new TextEncoder();
const blob = new Blob(['abc']);
const refused = [
  [() => encoder.encodeInto('abc', Object.create(Uint8Array.prototype)), 'ERR_INVALID_ARG_TYPE'],
  [() => encoder.encodeInto('abc', new Proxy(new Uint8Array(4), {})), 'ERR_INVALID_ARG_TYPE'],
  [() => Blob.prototype.slice.call(new Proxy(blob, {})), 'ERR_INVALID_THIS'],
  [() => Reflect.get(Blob.prototype, 'size', Object.create(Blob.prototype)), 'ERR_INVALID_THIS'],
  [() => Buffer.from({ length: -1 }), 'ERR_OUT_OF_RANGE'],
  [() => Buffer.from({ length: 2 ** 53 }), 'ERR_OUT_OF_RANGE'],
  [() => Buffer.from({ length: NaN }), 'ERR_OUT_OF_RANGE'],
  [() => Buffer.from({ length: 1.5 }), 'ERR_OUT_OF_RANGE'],
  [() => Buffer.from({ type: 'Buffer', data: new Proxy([], { get: () => -1 }) }),
   'ERR_OUT_OF_RANGE'],
  [() => process.kill(process.pid, NaN), 'ERR_OUT_OF_RANGE'],
  [() => process.kill(process.pid, 1.5), 'ERR_OUT_OF_RANGE'],
  [() => process.kill(process.pid, 2 ** 40), 'ERR_OUT_OF_RANGE'],
  [() => process.kill(process.pid, true), 'ERR_INVALID_ARG_TYPE'],
  [() => process.kill(process.pid, 'SIGNOTONE'), 'ERR_UNKNOWN_SIGNAL'],
  [() => process.kill(process.pid, 'toString'), 'ERR_UNKNOWN_SIGNAL'],
  [() => process.kill('1', 0), 'ERR_INVALID_ARG_TYPE'],
  [() => process.kill(NaN, 0), 'ERR_OUT_OF_RANGE'],
  [() => process.kill(1.5, 0), 'ERR_OUT_OF_RANGE'],
];
for (const [attempt, expected] of refused) {
  assert.strictEqual(code(attempt), expected, attempt.toString());
}

// The real things still work.
assert.deepStrictEqual(encoder.encodeInto('abc', new Uint8Array(2)), { read: 2, written: 2 });
assert.deepStrictEqual([...Buffer.from({ length: 2, 0: 1, 1: 258 })], [1, 2]);
assert.strictEqual(process.kill(process.pid, 0), true);
assert.strictEqual(new Blob([new Proxy(blob, {})]).size, '[object Blob]'.length);

// An immediate's public fields are not its state: rewriting them neither
// loops the queue nor counts it out twice.
const order = [];
const first = setImmediate(() => order.push('first'));
first._idleNext = first;
first._onImmediate = null;
const cleared = setImmediate(() => order.push('cleared'));
clearImmediate(cleared);
cleared._destroyed = false;
clearImmediate(cleared);
clearImmediate({ _destroyed: false });
setImmediate(() => order.push('last'));

// timers/promises rejects with the real error instead of throwing.
const rejection = require('timers/promises').setTimeout(1, 'v', 5);
assert.ok(rejection instanceof Promise);

// A socket's native handle is reachable (`socket._handle`); its methods
// called with what the script half never passes throw instead of aborting,
// and a vector write whose element getter answers a longer chunk the second
// time is read once, so the copy never outgrows the size it measured.
function hostileHandleCalls(handle) {
  const growing = [];
  let reads = 0;
  Object.defineProperty(growing, 0, { get: () => (reads++ === 0 ? 'a' : 'b'.repeat(1e5)) });
  growing[1] = 'latin1';
  const proto = Object.getPrototypeOf(handle);
  const calls = [
    [() => handle.writeUtf8String(1, 'x'), 'ERR_INVALID_ARG_TYPE'],
    [() => handle.writeLatin1String({}, 5), 'ERR_INVALID_ARG_TYPE'],
    [() => handle.writeBuffer(null, Buffer.from('x')), 'ERR_INVALID_ARG_TYPE'],
    [() => handle.writev({}, new Proxy(['a', 'utf8'], {})), 'ERR_INVALID_ARG_TYPE'],
    [() => handle.writev({}, ['a', 'utf8'], true), 'ERR_INVALID_ARG_TYPE'],
    [() => handle.shutdown(1), 'ERR_INVALID_ARG_TYPE'],
    [() => handle.useUserBuffer({ byteLength: 8 }), 'ERR_INVALID_ARG_TYPE'],
    [() => { handle.onread = 1; }, 'ERR_INVALID_ARG_TYPE'],
  ];
  for (const [attempt, expected] of calls) {
    assert.strictEqual(code(attempt), expected, attempt.toString());
  }
  // The read callback sits in an internal field: its accessors, taken off
  // the prototype, refuse any other object, such as a compression handle
  // whose field at that place holds its own write callback.
  let owner = proto;
  while (!Object.getOwnPropertyDescriptor(owner, 'onread')) owner = Object.getPrototypeOf(owner);
  const { get, set } = Object.getOwnPropertyDescriptor(owner, 'onread');
  const gzip = require('zlib').createGzip();
  for (const target of [gzip._handle, Object.create(proto), {}]) {
    assert.throws(() => get.call(target), TypeError);
    assert.throws(() => set.call(target, () => {}), TypeError);
  }
  const chunks = [];
  gzip.on('data', (chunk) => chunks.push(chunk));
  gzip.on('end', () => {
    assert.strictEqual(require('zlib').gunzipSync(Buffer.concat(chunks)).toString(), 'kept');
  });
  gzip.end('kept');
  assert.strictEqual(typeof get.call(handle), 'function');
  // Whatever the write does, it is not an abort, and the getter ran at most
  // once (a plain object is refused as the request before the chunks are read).
  code(() => handle.writev({}, growing));
  assert.ok(reads <= 1);
}

// executionAsyncResource() hands script the native job of a crypto
// callback, and with it the job's constructor: called with anything, each
// throws or makes a job, never aborts. The arguments are a fixed
// pseudo-random table over hostile and plausible values, so a bad value
// also comes among good ones (a digest that is no string after a real
// password and salt).
function hostileJobConstructors(done) {
  const crypto = require('crypto');
  const { executionAsyncResource } = require('async_hooks');
  const { privateKey } = crypto.generateKeyPairSync('ed25519');
  const dh = crypto.generateKeyPairSync('dh', { group: 'modp1' });
  const starts = [
    (cb) => crypto.pbkdf2('a', 'b', 1, 8, 'sha1', cb),
    (cb) => crypto.scrypt('a', 'b', 8, cb),
    (cb) => crypto.hkdf('sha256', 'a', 'b', 'c', 8, cb),
    (cb) => crypto.randomFill(new Uint8Array(8), cb),
    (cb) => crypto.generatePrime(16, cb),
    (cb) => crypto.checkPrime(7n, cb),
    (cb) => crypto.generateKeyPair('ed25519', {}, cb),
    (cb) => crypto.generateKeyPair('rsa', { modulusLength: 512 }, cb),
    (cb) => crypto.generateKeyPair('dsa', { modulusLength: 512, divisorLength: 160 }, cb),
    (cb) => crypto.generateKeyPair('dh', { group: 'modp1' }, cb),
    (cb) => crypto.diffieHellman({ privateKey: dh.privateKey, publicKey: dh.publicKey }, cb),
    (cb) => crypto.generateKey('hmac', { length: 64 }, cb),
    (cb) => crypto.sign(null, Buffer.from('a'), privateKey, cb),
  ];
  const pool = [undefined, null, 0, -1, 1.5, NaN, 2 ** 40, 'x', {}, [], Symbol('s'), () => {},
    new Proxy({}, {}), true, 1, 2, 3, 16, 512, 'sha256', 'P-256', new Uint8Array(16),
    Buffer.from('abc'), new ArrayBuffer(8)];
  let seed = 7;
  const next = (k) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % k;
  };
  const constructors = [];
  for (const start of starts) {
    start(() => {
      constructors.push(executionAsyncResource().constructor);
      if (constructors.length < starts.length) return;
      for (const Job of constructors) {
        for (let i = 0; i < 600; i++) {
          for (const mode of [0, 1]) {
            const args = Array.from({ length: 1 + next(14) }, () => pool[next(pool.length)]);
            args[0] = mode;
            code(() => {
              const job = new Job(...args);
              job.ondone = () => {};
              job.run();
            });
          }
        }
      }
      done();
    });
  }
}

rejection.catch((error) => {
  assert.strictEqual(error.code, 'ERR_INVALID_ARG_TYPE');
  setImmediate(() => assert.deepStrictEqual(order, ['first', 'last']));
  const net = require('net');
  const server = net.createServer((peer) => peer.destroy());
  server.listen(0, '127.0.0.1', () => {
    const socket = net.connect(server.address().port, '127.0.0.1', () => {
      hostileHandleCalls(socket._handle);
      socket.destroy();
      server.close();
      hostileJobConstructors(() => console.log('ok'));
    });
  });
});
