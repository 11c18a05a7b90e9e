'use strict';
// Reaches the native objects behind the built-in modules' objects the way a
// program can, and calls everything on them with odd arguments and foreign
// receivers. Usage:
//
//   fesk test/hostile/reach.js GROUP [--each]
//
// GROUP is one of:
//   handles    the `_handle` of a live TCP server and sockets, a pipe, a
//              terminal, a child process and its pipes, a zlib stream, TLS
//              sockets (one over an in-memory duplex), a bound datagram
//              socket, a secure context, the native objects of histograms
//              (under a symbol key), both ends of a message channel (one
//              with a message queued), and a live worker's native object
//              and its port;
//   resources  executionAsyncResource() inside callbacks of timers, fs,
//              sockets, HTTP (server and client), HTTP/2 (a live session
//              and stream), DNS, crypto jobs and zlib;
//   symbols    every symbol-keyed field of those modules' public objects
//              (HTTP/2 sessions, streams and the request and response of
//              their 'request' event among them), overwritten before the
//              module uses the object.
// For every reached object the walk calls its constructor with and without
// new, stores numbers that look like pointers and objects of other classes
// in every field a program can write, and calls every method and accessor
// (string and symbol keys, own and inherited) on the object, on a plain
// object and on an object of another class, with a table of odd arguments.
// An abort, a signal or a hang (ctest's time limit) fails; a thrown error
// passes. --each prints every call before it is made, to find the one that
// aborts.
//
// Easy to get wrong: the helper runs in a scratch folder and must do nothing
// with real effects outside it. The skip list says what is never called and
// why; every name or address the calls can see is local (loopback, a socket
// file in the scratch folder, this program as the child).

const verbose = process.argv.includes('--each');
const group = process.argv[2];
const exit = process.exit;
const fs = require('fs');
const net = require('net');
const tls = require('tls');
const zlib = require('zlib');
const http = require('http');
const childProcess = require('child_process');
const { executionAsyncResource } = require('async_hooks');
const { isProxy } = require('util').types;
const write = (text) => fs.writeSync(1, `${text}\n`);
const noop = () => {};

// ---- What is never called, and why ---------------------------------------------

const kDescriptor = "takes over a descriptor, which may be one of the helper's own";
const kStdio = "would take the helper's own output away";
const kSpawn = 'starts a program';
const skip = {
  open: kDescriptor,
  // A handle's fd setter or a stream's `fd` would not be reached by the
  // walk's values, but a pipe's open() of 0 (NaN, 1e-310 convert to it) would.
  spawn: kSpawn,
  // The process object's own methods are walked by run.js: here only what
  // a native object holds.
  exit: 'ends the helper', reallyExit: 'ends the helper', abort: 'ends the helper',
  setRawMode: kStdio,
};
// Fields never overwritten: a resource's async ids. With a wrong one its
// callbacks are left out of order, which ends the process on purpose (the
// async stack check), not by a fault.
const kAsyncIds = 'a wrong async id ends the process on purpose (the async stack check)';
const skipFields = { async_id_symbol: kAsyncIds, trigger_async_id_symbol: kAsyncIds,
                     asyncId: kAsyncIds, triggerAsyncId: kAsyncIds };
const writable = (key) => typeof key !== 'symbol' || skipFields[key.description] === undefined;

// ---- The odd values -------------------------------------------------------------

// Everything a program can store or pass: numbers that look like pointers
// (small doubles whose bits are an address), huge and negative sizes, other
// kinds, and objects of other classes (filled in as the walk finds them).
const siblings = [];
const oddValues = () => [
  undefined, null, 0, -1, 1e-310, 5e-324, 2 ** 32 + 8, 2 ** 53 + 2, NaN, -0, 1n, 'x', '',
  Symbol('odd'), true, {}, [], [1e-310], () => {}, Buffer.alloc(4), new ArrayBuffer(8),
  Object.create(null), new Proxy({}, {}), siblings[siblings.length - 1]?.object,
  siblings[0]?.object,
];
const argumentSets = () => {
  const values = oddValues();
  const sets = values.map((value) => [value]);
  sets.push([], [{}, 'x', 1e-310, -1, Buffer.alloc(1), noop, {}],
            values.slice(15, 25), Array(8).fill(1e-310), Array(8).fill(siblings[0]?.object));
  return sets;
};

// ---- Counting and calling -------------------------------------------------------

const reached = [];
let objects = 0;
let methods = 0;
let calls = 0;

function attempt(describe, run) {
  calls++;
  if (verbose) write(describe());
  try {
    const result = run();
    if (result !== null && typeof result === 'object' && typeof result.then === 'function' &&
        !isProxy(result)) {
      Promise.prototype.then.call(result, undefined, noop);
    }
  } catch {}
}

// Every function-valued property of `object` and its prototypes (string and
// symbol keys), with getters and setters, once each.
function membersOf(object) {
  const found = [];
  const seen = new Set();
  for (let o = object; o !== null && o !== Object.prototype && o !== Function.prototype;
    o = Object.getPrototypeOf(o)) {
    for (const key of Reflect.ownKeys(o)) {
      if (seen.has(key) || key === 'constructor') continue;
      seen.add(key);
      const name = typeof key === 'symbol' ? key.toString() : key;
      if (skip[name] !== undefined) continue;
      const descriptor = Reflect.getOwnPropertyDescriptor(o, key);
      if (typeof descriptor.value === 'function') found.push({ name, key, fn: descriptor.value });
      if (typeof descriptor.get === 'function') found.push({ name: `get ${name}`, fn: descriptor.get });
      if (typeof descriptor.set === 'function') {
        found.push({ name: `set ${name}`, fn: descriptor.set, setter: true });
      }
    }
    if (isProxy(o)) break;
  }
  return found;
}

// Writes odd values into every field a program can write on `object`:
// indexes (where a binding may keep fields), and its own writable
// properties, string and symbol keyed.
function scribble(object, label) {
  for (const key of [0, 1, 2, 3, ...Reflect.ownKeys(object)].filter(writable)) {
    for (const value of [1e-310, 5e-324, {}, siblings[0]?.object]) {
      attempt(() => `${label}[${String(key)}] = ${String(value)}`, () => { object[key] = value; });
    }
  }
}

// The walk over one reached object.
function walk(object, label) {
  if (object === null || (typeof object !== 'object' && typeof object !== 'function')) return;
  objects++;
  const members = membersOf(object);
  reached.push(`${label} (${object.constructor?.name ?? typeof object}): ${members.length} members`);
  const other = siblings.find((s) => s.object.constructor !== object.constructor)?.object ?? {};
  siblings.push({ object, label });
  // The constructor, with and without new; what it makes is walked too.
  const ctor = object.constructor;
  if (typeof ctor === 'function' && ctor !== Object && ctor !== Function) {
    const made = [];
    for (const args of argumentSets()) {
      attempt(() => `${label}.constructor(${args.map(show).join(', ')})`,
              () => Reflect.apply(ctor, object, args));
      attempt(() => `new ${label}.constructor(${args.map(show).join(', ')})`,
              () => made.push(Reflect.construct(ctor, args)));
    }
    // The first instance it made (no native object behind it, or a fresh
    // one): its fields scribbled over, its members called, and handed to
    // the reached object's members.
    if (made.length > 0) {
      const fresh = made[0];
      scribble(fresh, `new ${label}.constructor`);
      for (const { name, fn } of membersOf(fresh)) {
        attempt(() => `new ${label}.constructor().${name}()`, () => Reflect.apply(fn, fresh, [1e-310]));
        attempt(() => `${label}.${name}(new ${label}.constructor())`,
                () => Reflect.apply(fn, object, [fresh, fresh, fresh]));
      }
    }
  }
  for (const { name, fn, setter } of members) {
    methods++;
    for (const receiver of [{}, other, Object.create(Object.getPrototypeOf(object) ?? null)]) {
      attempt(() => `${label}.${name} on another receiver`, () => Reflect.apply(fn, receiver, [1e-310]));
    }
    for (const args of setter ? oddValues().map((v) => [v]) : argumentSets()) {
      attempt(() => `${label}.${name}(${args.map(show).join(', ')})`, () => Reflect.apply(fn, object, args));
    }
  }
  scribble(object, label);
  // With its fields scribbled over, once more.
  for (const { name, fn } of members) {
    attempt(() => `${label}.${name}() after the fields were overwritten`, () => Reflect.apply(fn, object, []));
  }
}

function show(value) {
  if (typeof value === 'symbol') return 'symbol';
  if (typeof value === 'bigint') return `${value}n`;
  if (value !== null && (typeof value === 'object' || typeof value === 'function')) {
    return isProxy(value) ? 'proxy' : (value.constructor?.name ?? 'object');
  }
  return String(value);
}

// ---- Peers on this machine ---------------------------------------------------------

const fixture = (name) => fs.readFileSync(`${__dirname}/../fixtures/tls/${name}`);
const tlsOptions = { key: fixture('localhost.key'), cert: fixture('localhost.pem') };

const listen = (server, ...where) => new Promise((resolve) => server.listen(...where, resolve));
const once = (emitter, event) => new Promise((resolve) => emitter.once(event, resolve));

// A connected pair over TCP or a socket file: [server, client, server's side].
async function pair(make, connect, ...where) {
  const server = make();
  const accepted = once(server, 'connection');
  await listen(server, ...where);
  const client = connect(where.length === 1 ? where[0] : server.address().port);
  client.on('error', noop);
  const side = await accepted;
  side.on('error', noop);
  return [server, client, side];
}

// ---- The groups ---------------------------------------------------------------------

async function handles() {
  const [server, client, side] = await pair(() => net.createServer(),
                                            (port) => net.connect(port, '127.0.0.1'), 0, '127.0.0.1');
  // An earlier run may have left its socket file behind.
  const socketFile = `${process.cwd()}/walk.sock`;
  fs.rmSync(socketFile, { force: true });
  const [pipeServer, pipeClient] = await pair(() => net.createServer(),
                                              (path) => net.connect(path), socketFile);
  const child = childProcess.spawn(process.execPath, ['-e', 'setTimeout(() => {}, 20000)']);
  child.on('error', noop);
  const deflate = zlib.createDeflate();
  const tlsServer = tls.createServer(tlsOptions);
  const secured = once(tlsServer, 'secureConnection');
  await listen(tlsServer, 0, '127.0.0.1');
  const tlsClient = tls.connect({ port: tlsServer.address().port, host: '127.0.0.1',
                                  rejectUnauthorized: false });
  tlsClient.on('error', noop);
  await once(tlsClient, 'secureConnect');
  const tlsSide = await secured;
  tlsSide.on('error', noop);
  const duplexClient = tls.connect({ socket: new (require('stream').Duplex)({ read() {}, write() {} }) });
  duplexClient.on('error', noop);
  const udp = require('dgram').createSocket('udp4');
  udp.on('error', noop);
  await new Promise((resolve) => udp.bind(0, '127.0.0.1', resolve));
  const objects = [
    ['tcp server', server._handle], ['tcp client', client._handle], ['tcp accepted', side._handle],
    ['pipe server', pipeServer._handle], ['pipe client', pipeClient._handle],
    ['child process', child._handle], ['child stdin', child.stdin._handle],
    ['child stdout', child.stdout._handle], ['zlib stream', deflate._handle],
    ['tls client', tlsClient._handle], ['tls accepted', tlsSide._handle],
    ['tls server', tlsServer._handle], ['secure context', tls.createSecureContext({})],
    ['tls over a duplex', duplexClient._handle], ['udp socket', udp._handle],
  ];
  // Histograms keep their native object under a symbol key.
  const { createHistogram, monitorEventLoopDelay } = require('perf_hooks');
  for (const [label, histogram] of [['histogram', createHistogram()],
                                    ['loop delay histogram', monitorEventLoopDelay()]]) {
    for (const key of Object.getOwnPropertySymbols(histogram)) objects.push([label, histogram[key]]);
  }
  const channel = new MessageChannel();
  channel.port1.postMessage({ queued: [1, 2] });
  objects.push(['message port', channel.port1], ['message port with a message', channel.port2]);
  // A live worker: its native object (under a symbol key) and that object's
  // port to the worker.
  const { Worker } = require('worker_threads');
  const worker = new Worker('setInterval(() => {}, 1000)', { eval: true });
  for (const key of Object.getOwnPropertySymbols(worker)) {
    const native = worker[key];
    if (native?.port !== undefined) objects.push(['worker', native], ['worker port', native.port]);
  }
  // A terminal needs a pseudo-terminal: the master side of a new one.
  try {
    const tty = require('tty');
    const stream = new tty.ReadStream(fs.openSync('/dev/ptmx', 'r+'));
    objects.push(['terminal', stream._handle]);
  } catch (error) {
    write(`terminal: not reached (${error.code ?? error.message})`);
  }
  for (const [label, object] of objects) walk(object, label);
  child.kill();
  channel.port1.close();
  worker.terminate();
}

async function resources() {
  const found = [];
  // Each callback walks the resource it runs in right there, while the
  // operation it belongs to is still under way, and keeps it for the end.
  // Once per label: a resource may hold the very callback that takes it.
  const take = (label) => {
    if (found.some(([taken]) => taken === label)) return;
    const resource = executionAsyncResource();
    found.push([label, resource]);
    walk(resource, label);
  };
  await new Promise((resolve) => setTimeout(() => { take('timer'); resolve(); }, 1));
  await new Promise((resolve) => setImmediate(() => { take('immediate'); resolve(); }));
  await new Promise((resolve) => fs.stat(__filename, () => { take('fs.stat'); resolve(); }));
  await new Promise((resolve) => fs.readFile(__filename, () => { take('fs.readFile'); resolve(); }));
  await new Promise((resolve) => require('dns').lookup('localhost', () => { take('dns.lookup'); resolve(); }));
  const crypto = require('crypto');
  await new Promise((resolve) => crypto.randomBytes(8, () => { take('crypto.randomBytes'); resolve(); }));
  await new Promise((resolve) => crypto.pbkdf2('a', 'b', 1, 8, 'sha256', () => { take('crypto.pbkdf2'); resolve(); }));
  await new Promise((resolve) => crypto.generateKeyPair('ec', { namedCurve: 'P-256' }, () => {
    take('crypto.generateKeyPair');
    resolve();
  }));
  await new Promise((resolve) => zlib.deflate('abc', () => { take('zlib.deflate'); resolve(); }));
  const server = net.createServer((socket) => {
    socket.on('data', () => { take('socket data'); socket.end(); });
    socket.on('error', noop);
  });
  await listen(server, 0, '127.0.0.1');
  await new Promise((resolve) => {
    const socket = net.connect(server.address().port, '127.0.0.1', () => {
      take('socket connect');
      socket.end('x');
    });
    socket.on('error', resolve);
    socket.on('close', resolve);
  });
  server.close();
  const web = http.createServer((req, res) => {
    take('http request');
    res.end('ok');
  });
  await listen(web, 0, '127.0.0.1');
  await new Promise((resolve) => {
    const req = http.get({ host: '127.0.0.1', port: web.address().port }, (res) => {
      take('http response');
      res.resume();
      res.on('end', resolve);
      res.on('error', resolve);
    });
    req.on('error', resolve);
    setTimeout(resolve, 2000).unref();
  });
  web.close();
  // HTTP/2: a client's 'data' runs in its native stream, a server's
  // 'stream' in its native session (each exchange gives one: the walk
  // ends what it reaches).
  const http2 = require('http2');
  for (const label of ['http2 stream', 'http2 session']) {
    const h2 = http2.createServer();
    h2.on('stream', (stream) => {
      if (label === 'http2 session') take(label);
      stream.on('error', noop);
      stream.respond();
      stream.end('ok');
    });
    await listen(h2, 0, '127.0.0.1');
    await new Promise((resolve) => {
      const client = http2.connect(`http://127.0.0.1:${h2.address().port}`);
      client.on('error', noop);
      client.on('close', resolve);
      const req = client.request();
      req.on('error', noop);
      req.on('data', () => label === 'http2 stream' && take(label));
      req.on('close', () => client.close());
      setTimeout(() => { client.destroy(); resolve(); }, 2000).unref();
    });
    h2.close();
  }
  // Once more, now that their operations are over.
  for (const [label, resource] of found) walk(resource, `${label} (after)`);
}

// Overwrites one symbol-keyed field of a public object with `value`, then
// uses the object as its module does.
async function symbols() {
  const uses = {
    'net socket': async (value) => {
      const [server, client, side] = await pair(() => net.createServer(),
                                                (port) => net.connect(port, '127.0.0.1'), 0, '127.0.0.1');
      return [[client, side], () => { client.write('x'); side.end('y'); client.destroy(); server.close(); }];
    },
    'tls socket': async () => {
      const server = tls.createServer(tlsOptions, (socket) => { socket.on('error', noop); socket.end('x'); });
      await listen(server, 0, '127.0.0.1');
      const client = tls.connect({ port: server.address().port, host: '127.0.0.1',
                                   rejectUnauthorized: false });
      client.on('error', noop);
      // Read what the server sends, so that its end closes the client at once
      // rather than at the time limit below.
      client.resume();
      return [[client], async () => {
        await Promise.race([once(client, 'close'), new Promise((r) => setTimeout(r, 1000))]);
        client.destroy();
        server.close();
      }];
    },
    'secure context': async () => {
      const context = tls.createSecureContext({});
      const server = net.createServer((c) => c.destroy());
      await listen(server, 0, '127.0.0.1');
      return [[context], async () => {
        const client = tls.connect({ port: server.address().port, host: '127.0.0.1', secureContext: context });
        client.on('error', noop);
        await Promise.race([once(client, 'close'), new Promise((r) => setTimeout(r, 1000))]);
        server.close();
      }];
    },
    'zlib stream': async () => {
      const stream = zlib.createGzip();
      stream.on('error', noop);
      return [[stream], () => { stream.write('abc'); stream.end(); stream.destroy(); }];
    },
    'child process': async () => {
      const child = childProcess.spawn(process.execPath, ['-e', '']);
      child.on('error', noop);
      return [[child], async () => {
        child.stdin?.end('x');
        await Promise.race([once(child, 'close'), new Promise((r) => setTimeout(r, 2000))]);
      }];
    },
    'http exchange': async () => {
      const server = http.createServer((req, res) => {
        for (const object of [req, res, req.socket]) overwriteAll(object);
        res.end('ok');
      });
      await listen(server, 0, '127.0.0.1');
      const req = http.get({ host: '127.0.0.1', port: server.address().port });
      req.on('error', noop);
      req.on('response', (res) => { overwriteAll(res); res.resume(); });
      return [[req], async () => {
        await Promise.race([once(req, 'close'), new Promise((r) => setTimeout(r, 1000))]);
        req.destroy();
        server.close();
      }];
    },
    'http2 exchange': async () => {
      const http2 = require('http2');
      const server = http2.createServer((req, res) => {
        for (const object of [req, res, req.stream, req.stream.session, req.socket]) {
          overwriteAll(object);
        }
        res.setHeader('x', '1');
        res.end('ok');
      });
      server.on('error', noop);
      await listen(server, 0, '127.0.0.1');
      const client = http2.connect(`http://127.0.0.1:${server.address().port}`);
      client.on('error', noop);
      const req = client.request({ ':method': 'POST' });
      req.on('error', noop);
      req.on('response', () => overwriteAll(req));
      return [[client, req, client.socket], async () => {
        req.end('body');
        req.resume();
        client.ping(noop);
        client.settings({ enablePush: false }, noop);
        await Promise.race([once(req, 'close'), new Promise((r) => setTimeout(r, 1000))]);
        client.close();
        await Promise.race([once(client, 'close'), new Promise((r) => setTimeout(r, 1000))]);
        client.destroy();
        server.close();
      }];
    },
  };
  let current = null;
  function overwriteAll(object) {
    for (const key of Object.getOwnPropertySymbols(object).filter(writable)) {
      attempt(() => `overwrite ${String(key)}`, () => { object[key] = current; });
    }
  }
  for (const [label, make] of Object.entries(uses)) {
    // One field at a time, each with the odd values that matter most: a
    // plain object, a number that looks like a pointer, and a native object
    // of another kind.
    const probe = await make();
    const fields = (object) => Object.getOwnPropertySymbols(object).filter(writable)
      .map((key) => [object, key]);
    const keys = probe[0].flatMap(fields);
    try {
      await probe[1]();
    } catch {}
    reached.push(`${label}: ${keys.length} symbol fields`);
    objects += probe[0].length;
    for (let i = 0; i < keys.length; i++) {
      for (const value of [{}, 1e-310, siblings[0]?.object ?? {}]) {
        current = value;
        const [targets, use] = await make();
        const owned = targets.flatMap(fields);
        if (owned[i] === undefined) continue;
        methods++;
        attempt(() => `${label}[${String(owned[i][1])}] = ${show(value)}`,
                () => { owned[i][0][owned[i][1]] = value; });
        try {
          await use();
        } catch {}
      }
    }
    current = null;
  }
}

// ---- Main --------------------------------------------------------------------------

process.on('uncaughtException', noop);
process.on('unhandledRejection', noop);
let finished = false;
process.on('exit', () => {
  if (finished) return;
  write(`${group}: the walk ended before it was over (after ${calls} calls)`);
  process.exitCode = 1;
});

const groups = { handles, resources, symbols };
(async () => {
  // A native object of another kind to pass around from the start.
  siblings.push({ object: zlib.createInflate()._handle, label: 'zlib sibling' });
  await groups[group]();
  // Completions of what the calls started run now; then the walk ends
  // whatever is still pending.
  setTimeout(() => {
    for (const line of reached) write(`reached ${line}`);
    for (const [name, why] of Object.entries(skip)) write(`skipped ${name}: ${why}`);
    for (const [name, why] of Object.entries(skipFields)) write(`skipped field ${name}: ${why}`);
    write(`${group}: ${objects} objects, ${methods} methods, ${calls} calls`);
    finished = true;
    exit(0);
  }, 300);
})().catch((error) => {
  write(`helper failed: ${error?.stack ?? error}`);
  finished = true;
  exit(1);
});
