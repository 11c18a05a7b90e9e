// @stdout a=1 { b: [ 1, 2 ] } [ 'c' ]
// @stdout [Error: made without frames]
// @stdout [ [Error: made without frames] ]
// @stdout x: 1
// @stdout x: 2
// @stdout   grouped 3
// @stdout done
// @stderr warned 4
'use strict';
// The modules a program commonly uses keep working after it replaced the
// array iterator, Array.prototype.push and pop, Function.prototype.apply,
// the Set, Map and string iterators (Symbol.iterator, values, entries and
// the iterators' next) and the has and get of Sets and Maps, none of which
// fesk's own scripts may use: the console, util, assert, events, timers,
// streams, Buffer, text codecs, zlib, crypto, vm, async_hooks,
// URLSearchParams, TCP, TLS and HTTP servers with their clients, and a
// child process. util.inspect and deep equality show the real contents of
// Sets and Maps. Every module is first loaded after the replacement. The
// console rows are checked on the output; the rest are gathered and
// compared once the originals are back, so the comparison itself does not
// depend on them.

// Collections made while the built-ins are intact.
const setFixture = new Set([1, { a: 2 }]);
const setCopy = new Set([1, { a: 2 }]);
const setOther = new Set([1, { a: 3 }]);
const mapFixture = new Map([['k', [3]], [{ o: 1 }, 'v']]);
const mapCopy = new Map([['k', [3]], [{ o: 1 }, 'v']]);
const mapOther = new Map([['k', [4]], [{ o: 1 }, 'v']]);

const hijacked = () => { throw new Error('a replaced built-in was used'); };
function* replaced() { yield 'hijacked'; }
const iteratorPrototype = (value) => Object.getPrototypeOf(value[Symbol.iterator]());
// [object, key, replacement]
const replacements = [
  [Array.prototype, Symbol.iterator, replaced],
  [Array.prototype, 'push', hijacked],
  [Array.prototype, 'pop', hijacked],
  [Function.prototype, 'apply', hijacked],
  [Set.prototype, Symbol.iterator, replaced],
  [Set.prototype, 'values', replaced],
  [Map.prototype, Symbol.iterator, replaced],
  [Map.prototype, 'entries', replaced],
  [Set.prototype, 'has', hijacked],
  [Map.prototype, 'has', hijacked],
  [Map.prototype, 'get', hijacked],
  [String.prototype, Symbol.iterator, replaced],
  [iteratorPrototype(new Set()), 'next', hijacked],
  [iteratorPrototype(new Map()), 'next', hijacked],
  [iteratorPrototype(''), 'next', hijacked],
];
const saved = replacements.map(([object, key]) => object[key]);
for (let i = 0; i < replacements.length; i++) {
  const entry = replacements[i];
  entry[0][entry[1]] = entry[2];
}

console.log('a=%d', 1, { b: [1, 2] }, ['c']);
// An error whose stack has no frames but still ends in a newline.
const frameless = new Error('made without frames');
frameless.stack = 'Error: made without frames\n';
console.log(frameless);
console.log([frameless]);
console.count('x');
console.count('x');
console.group();
console.log('grouped', 3);
console.groupEnd();
console.error('warned', 4);

const util = require('util');
const EventEmitter = require('events');
const { Duplex, PassThrough, Readable, Transform, Writable, pipeline } = require('stream');
const zlib = require('zlib');
const net = require('net');
const http = require('http');
const assert = require('assert');
const { execFile } = require('child_process');
const crypto = require('crypto');
const vm = require('vm');
const tls = require('tls');
const fs = require('fs');
const fixture = (name) => fs.readFileSync(`${__dirname}/../../fixtures/${name}`);

function collect(chunks) {
  return new Writable({
    write(chunk, encoding, callback) {
      chunks[chunks.length] = `${chunk}`;
      callback();
    },
  });
}

function source(chunks) {
  const readable = new Readable({ read() {} });
  for (let i = 0; i < chunks.length; i++) readable.push(chunks[i]);
  readable.push(null);
  return readable;
}

function upper() {
  return new Transform({
    transform(chunk, encoding, callback) { callback(null, `${chunk}`.toUpperCase()); },
  });
}

// [name, function giving the value (or a promise of it), expected value]
const rows = [
  ['util.format', () => util.format('%s|%j|%o', 'a', [1], [2]), 'a|[1]|[ 2, [length]: 1 ]'],
  ['util.inspect', () => util.inspect({ list: [1, [2, 3]], [Symbol('s')]: new Map() }),
   '{ list: [ 1, [ 2, 3 ] ], [Symbol(s)]: Map(0) {} }'],
  ['util.inspect of a promise', () => util.inspect(Promise.resolve(4)), 'Promise { 4 }'],
  ['util.promisify', () => util.promisify((a, b, callback) => callback(null, a + b))(2, 3), 5],
  ['emit with arguments and once', () => {
    const emitter = new EventEmitter();
    const seen = [];
    emitter.on('x', (a, b, c) => { seen[seen.length] = [a, b, c]; });
    emitter.once('x', (...all) => { seen[seen.length] = all.length; });
    emitter.on(EventEmitter.errorMonitor, (error) => { seen[seen.length] = error.message; });
    emitter.on('error', () => {});
    emitter.emit('x', 1, 2, 3);
    emitter.emit('x', 4, 5, 6);
    emitter.emit('error', new Error('monitored'));
    emitter.removeAllListeners();
    return [seen, emitter.eventNames().length];
  }, [[[1, 2, 3], 3, [4, 5, 6], 'monitored'], 0]],
  // Promise.all would take the replaced iterator itself: one at a time.
  ['setTimeout, setInterval, setImmediate and nextTick with arguments', async () => [
    await new Promise((resolve) => setTimeout((a, b) => resolve([a, b]), 1, 't', 1)),
    await new Promise((resolve) => {
      const timer = setInterval((a) => { clearInterval(timer); resolve(a); }, 1, 'i');
    }),
    await new Promise((resolve) => setImmediate((a, b) => resolve([a, b]), 'm', 2)),
    await new Promise((resolve) => process.nextTick((a, b) => resolve([a, b]), 'n', 3)),
  ], [['t', 1], 'i', ['m', 2], ['n', 3]]],
  ['pipe through a transform', () => new Promise((resolve) => {
    const chunks = [];
    source(['ab', 'cd']).pipe(upper()).pipe(new PassThrough()).pipe(collect(chunks))
      .on('finish', () => resolve(chunks.join('')));
  }), 'ABCD'],
  ['pipeline', () => new Promise((resolve) => {
    const chunks = [];
    pipeline(source(['x', 'y']), upper(), collect(chunks),
             (error) => resolve([error, chunks.join('')]));
  }), [undefined, 'XY']],
  ['duplex', () => new Promise((resolve) => {
    const written = [];
    const duplex = new Duplex({
      read() { this.push('out'); this.push(null); },
      write(chunk, encoding, callback) { written[written.length] = `${chunk}`; callback(); },
    });
    duplex.on('data', (chunk) => { written[written.length] = `read ${chunk}`; });
    duplex.on('finish', () => resolve([written, duplex.writableFinished]));
    duplex.end('in');
  }), [['in', 'read out'], true]],
  ['Buffer', () => {
    const buffer = Buffer.from([1, 2, 3, 4]);
    return [buffer.readUInt16BE(0), buffer.readInt32LE(0), buffer.swap16().toString('hex'),
            Buffer.concat([Buffer.from('a'), Buffer.from('b')]).toString()];
  }, [0x0102, 0x04030201, '02010403', 'ab']],
  ['assert', () => {
    assert.deepStrictEqual({ a: [1, { [Symbol.for('s')]: 2 }] }, { a: [1, { [Symbol.for('s')]: 2 }] });
    assert.throws(() => assert.strictEqual(1, 2, 'differs'), /differs/);
    assert(true, 'kept');
    return 'passed';
  }, 'passed'],
  ['text codecs', () => [new TextDecoder('latin1').decode(Buffer.from([0xe9])),
                         new TextEncoder().encode('é').length], ['é', 2]],
  ['zlib stream', () => new Promise((resolve) => {
    const chunks = [];
    pipeline(source(['stream ', 'zipped']), zlib.createGzip(), zlib.createGunzip(),
             collect(chunks), (error) => resolve([error, chunks.join('')]));
  }), [undefined, 'stream zipped']],
  ['zlib', () => new Promise((resolve, reject) => {
    zlib.gzip('zipped', (error, packed) => {
      if (error) reject(error);
      else resolve(zlib.gunzipSync(packed).toString());
    });
  }), 'zipped'],
  ['crypto and vm', async () => {
    const digest = await crypto.webcrypto.subtle.digest('SHA-256', Buffer.from('x'));
    let refusal;
    try {
      crypto.createSign('sha256').sign(5);
    } catch (error) {
      refusal = error.code;
    }
    return [crypto.createHash('sha256').update('x').digest('hex').slice(0, 8),
            crypto.pbkdf2Sync('p', 's', 1, 8, 'sha1').length, digest.byteLength, refusal,
            vm.runInNewContext('a + 1', { a: 2 })];
  }, ['2d711642', 8, 32, 'ERR_INVALID_ARG_TYPE', 3]],
  ['a TCP server and its client', () => new Promise((resolve, reject) => {
    const server = net.createServer((socket) => socket.end('hello'));
    server.listen(0, '127.0.0.1', () => {
      const chunks = [];
      const client = net.connect(server.address().port, '127.0.0.1');
      client.on('error', reject);
      client.on('data', (chunk) => { chunks[chunks.length] = `${chunk}`; });
      client.on('close', () => server.close(() => resolve(chunks.join(''))));
    });
  }), 'hello'],
  // The client checks the server's name against the certificate's names.
  ['a TLS server and its client', () => new Promise((resolve, reject) => {
    const server = tls.createServer({ key: fixture('tls/localhost.key'),
                                      cert: fixture('tls/localhost.pem') },
                                    (socket) => socket.end('secret'));
    server.listen(0, '127.0.0.1', () => {
      const client = tls.connect({ port: server.address().port, host: '127.0.0.1',
                                   servername: 'localhost', ca: fixture('x509/ca.pem') });
      let text = '';
      client.setEncoding('utf8');
      client.on('error', reject);
      client.on('data', (chunk) => { text += chunk; });
      client.on('close', () => server.close(() => resolve([client.authorized, text])));
    });
  }), [true, 'secret']],
  ['an HTTP server and its client', () => new Promise((resolve, reject) => {
    const server = http.createServer((request, response) => {
      response.setHeader('x-got', request.method);
      response.end('served');
    });
    server.listen(0, '127.0.0.1', () => {
      http.get({ port: server.address().port, host: '127.0.0.1', agent: false }, (response) => {
        const chunks = [];
        response.on('data', (chunk) => { chunks[chunks.length] = `${chunk}`; });
        response.on('end', () => server.close(() =>
          resolve([response.statusCode, response.headers['x-got'], chunks.join('')])));
      }).on('error', reject);
    });
  }), [200, 'GET', 'served']],
  ['util.inspect of a Set and a Map', () => util.inspect([setFixture, mapFixture]),
   "[ Set(2) { 1, { a: 2 } }, Map(2) { 'k' => [ 3 ], { o: 1 } => 'v' } ]"],
  ['deep equality of Sets and Maps', () => {
    assert.deepStrictEqual(setFixture, setCopy);
    assert.deepStrictEqual(mapFixture, mapCopy);
    assert.throws(() => assert.deepStrictEqual(mapFixture, mapOther), { code: 'ERR_ASSERTION' });
    return [util.isDeepStrictEqual(setFixture, setCopy), util.isDeepStrictEqual(setFixture, setOther),
            util.isDeepStrictEqual(mapFixture, mapCopy), util.isDeepStrictEqual(mapFixture, mapOther)];
  }, [true, false, true, false]],
  ['an AsyncLocalStorage run inside another', () => {
    const { AsyncLocalStorage } = require('async_hooks');
    const outer = new AsyncLocalStorage();
    const inner = new AsyncLocalStorage();
    return outer.run(1, () => inner.run(2, () => [outer.getStore(), inner.getStore()]));
  }, [1, 2]],
  ['URLSearchParams form encoding', () => new URLSearchParams({ q: 'a b*~' }).toString(),
   'q=a+b*%7E'],
  ['Brotli with a parameter', () => {
    const options = { params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 4 } };
    return zlib.brotliDecompressSync(zlib.brotliCompressSync('text', options)).toString();
  }, 'text'],
  ['util.inspect of a Buffer with a property', () => {
    const buffer = Buffer.from('hi');
    buffer.tag = 1;
    return util.inspect(buffer);
  }, '<Buffer 68 69, tag: 1>'],
  ['a child process', () => new Promise((resolve) => {
    execFile(process.execPath, ['-e', 'console.log(6 * 7)'],
             (error, stdout) => resolve([error, stdout]));
  }), [null, '42\n']],
];

(async () => {
  const results = [];
  for (let i = 0; i < rows.length; i++) {
    try {
      results[i] = await rows[i][1]();
    } catch (error) {
      results[i] = error;
    }
  }
  for (let i = 0; i < replacements.length; i++) {
    const entry = replacements[i];
    entry[0][entry[1]] = saved[i];
  }
  rows.forEach(([name, , expected], i) => assert.deepStrictEqual(results[i], expected, name));
  console.log('done');
})();
