'use strict';
// Heap snapshots as a program takes them: files under generated names (the
// shared sequence, mode 0600), an existing file truncated, a missing folder,
// and the same document read as a stream; each document is checked by the
// small reader in fixtures/. The heap holds a class instance under a
// distinctive constructor name, a listening TCP server and a TLS context,
// which must appear by name and linked to their script objects.
const assert = require('assert');
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');
const tls = require('tls');
const { getHeapSnapshot, writeHeapSnapshot } = require('engine');
const { readSnapshot } = require('./fixtures/heap_snapshot_reader');

class DistinctiveHeapThing {
  constructor() {
    this.payload = [1, 2, 3];
  }
}
globalThis.keptThing = new DistinctiveHeapThing();
const secureContext = tls.createSecureContext();

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'fesk-heap-'));
process.chdir(dir);
process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));

// A native vertex by name, with the script object it wraps.
function nativeWithWrapper(snapshot, name) {
  // (An earlier document read into this heap holds the same text as a
  // string.)
  const natives = snapshot.named(`Native ${name}`).filter((node) => node.type === 'native');
  assert.strictEqual(natives.length, 1, name);
  const wrapper = natives[0].edges.find((edge) => edge.name === 'wrapper');
  assert.ok(wrapper, `${name} links to its script object`);
  assert.strictEqual(wrapper.to.type, 'object');
  assert.ok(wrapper.to.edges.some((edge) => edge.name === 'wrapped' && edge.to === natives[0]));
  return wrapper.to;
}

function checkHeap(snapshot) {
  const things = snapshot.named('DistinctiveHeapThing').filter((node) => node.type === 'object');
  assert.strictEqual(things.length, 1);
  const globals = snapshot.nodes[0].edges.filter((edge) => edge.type === 'shortcut').map((e) => e.to);
  assert.ok(things[0].retainers.some((edge) => edge.name === 'keptThing' && edge.type === 'property' &&
                                              globals.includes(edge.from)),
            'the instance is retained by the global as keptThing');
  assert.ok(snapshot.pathFromRoot(things[0]).length > 0);
  nativeWithWrapper(snapshot, 'TCPServerWrap');
  nativeWithWrapper(snapshot, 'TlsContext');
}

const server = net.createServer().listen(0, '127.0.0.1', () => {
  // Generated names: one more of the shared sequence each time.
  const first = writeHeapSnapshot();
  const second = writeHeapSnapshot();
  const form = /^Heap\.\d{8}\.\d{6}\.(\d+)\.0\.(\d{3,})\.heapsnapshot$/;
  assert.match(first, form);
  assert.strictEqual(first.match(form)[1], String(process.pid));
  assert.strictEqual(Number(second.match(form)[2]), Number(first.match(form)[2]) + 1);
  for (const name of [first, second]) assert.strictEqual(fs.statSync(name).mode & 0o777, 0o600);

  // A path given is used as it is, and an existing file is truncated.
  const longer = fs.statSync(first).size * 2;
  fs.writeFileSync('existing.heapsnapshot', Buffer.alloc(longer, 'x'));
  assert.strictEqual(writeHeapSnapshot('existing.heapsnapshot'), 'existing.heapsnapshot');
  const rewritten = fs.readFileSync('existing.heapsnapshot', 'utf8');
  assert.ok(rewritten.length < longer);
  JSON.parse(rewritten);
  checkHeap(readSnapshot(fs.readFileSync(first, 'utf8')));

  assert.throws(() => writeHeapSnapshot('no/such/folder/a.heapsnapshot'),
                { code: 'ENOENT', syscall: 'open', path: 'no/such/folder/a.heapsnapshot' });
  assert.throws(() => writeHeapSnapshot(5), { code: 'ERR_INVALID_ARG_TYPE' });
  assert.throws(() => writeHeapSnapshot('a\0b'), { code: 'ERR_INVALID_ARG_VALUE' });
  assert.ok(!fs.existsSync('a'));

  // The stream: the whole document, then its end; the handle counted every
  // byte it read.
  const stream = getHeapSnapshot();
  const handleKey = Object.getOwnPropertySymbols(stream).find((s) => s.description === 'kHandle');
  const handle = stream[handleKey];
  const chunks = [];
  stream.on('data', (chunk) => chunks.push(chunk));
  stream.on('end', () => {
    const text = Buffer.concat(chunks).toString('utf8');
    assert.ok(chunks.length > 1);
    assert.ok(chunks.every((chunk) => chunk.length <= 65536));
    assert.strictEqual(handle.bytesRead, Buffer.byteLength(text));
    checkHeap(readSnapshot(text));
    server.close();
    secureContext.context;
  });
});
