// @stdout ok
'use strict';
// allocUnsafe carves mid-sized buffers out of shared pools: each carved
// buffer starts on an 8-byte boundary and never overlaps another, and
// whatever native code writes into one stays inside its own bytes. Tiny and
// large buffers, allocUnsafeSlow and a pool size that makes no sense get
// memory of their own; a new pool size takes effect with the next pool.
const assert = require('assert');
const crypto = require('crypto');
const fs = require('fs');
const os = require('os');
const path = require('path');
const zlib = require('zlib');

const pooled = (buffer) => buffer.buffer.byteLength !== buffer.length;

// [size, whether it comes from the pool] at and around both edges.
for (const [size, shared] of [[0, false], [1, false], [96, false], [97, true], [200, true],
                              [1023, true], [1024, false], [4096, false], [100000, false]]) {
  const buffer = Buffer.allocUnsafe(size);
  assert.ok(Buffer.isBuffer(buffer));
  assert.strictEqual(buffer.length, size);
  assert.strictEqual(pooled(buffer), shared, `allocUnsafe(${size})`);
  assert.strictEqual(buffer.byteOffset % 8, 0, `allocUnsafe(${size})`);
  assert.ok(!pooled(Buffer.allocUnsafeSlow(size)), `allocUnsafeSlow(${size})`);
}

// Many buffers of mixed sizes, each filled with its own byte: every pool's
// pieces are disjoint and keep their contents.
{
  const buffers = [];
  for (let i = 0; i < 600; i++) {
    const buffer = Buffer.allocUnsafe(97 + ((i * 37) % 900));
    buffer.fill(i & 0xff);
    buffers.push(buffer);
  }
  const byPool = new Map();
  for (const buffer of buffers) {
    assert.ok(pooled(buffer));
    if (!byPool.has(buffer.buffer)) byPool.set(buffer.buffer, []);
    byPool.get(buffer.buffer).push([buffer.byteOffset, buffer.byteOffset + buffer.length]);
  }
  assert.ok(byPool.size > 1);
  for (const ranges of byPool.values()) {
    ranges.sort((a, b) => a[0] - b[0]);
    for (let i = 1; i < ranges.length; i++) assert.ok(ranges[i - 1][1] <= ranges[i][0]);
  }
  buffers.forEach((buffer, i) => assert.ok(buffer.every((byte) => byte === (i & 0xff)), `${i}`));
}

// Native reads and writes into a pooled buffer, with filled neighbours on
// both sides: [what, operation, the bytes it must leave in the buffer].
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'buffer-pool-'));
const file = path.join(dir, 'data');
const fileBytes = Buffer.from(Array.from({ length: 1000 }, (_, i) => (i * 7) & 0xff));
fs.writeFileSync(file, fileBytes);
const fd = fs.openSync(file, 'r+');
const text = 'pool '.repeat(60);

// A zeroed pooled buffer of 200 bytes between two filled ones in its pool,
// and a check that the two are still as filled.
function neighbours() {
  for (;;) {
    const before = Buffer.allocUnsafe(104).fill(0xee);
    const buffer = Buffer.allocUnsafe(200).fill(0);
    const after = Buffer.allocUnsafe(104).fill(0xee);
    if (before.buffer !== buffer.buffer || after.buffer !== buffer.buffer) continue;
    const untouched = (b) => b.every((byte) => byte === 0xee);
    return [buffer, () => assert.ok(untouched(before) && untouched(after), 'a neighbour changed')];
  }
}

function withNeighbours(operation) {
  const [buffer, check] = neighbours();
  operation(buffer);
  check();
  return buffer;
}

for (const [what, operation, expected] of [
  ['fill', (b) => b.fill('ab'), Buffer.from('ab'.repeat(100))],
  ['write', (b) => b.write(text), Buffer.from(text.slice(0, 200))],
  ['latin1 write', (b) => b.write(text, 'latin1'), Buffer.from(text.slice(0, 200))],
  ['hex write', (b) => b.write('ff'.repeat(300), 'hex'), Buffer.alloc(200, 0xff)],
  ['copy into', (b) => fileBytes.copy(b), fileBytes.subarray(0, 200)],
  ['set', (b) => b.set(fileBytes.subarray(0, 200)), fileBytes.subarray(0, 200)],
  ['encodeInto', (b) => new TextEncoder().encodeInto(text, b), Buffer.from(text.slice(0, 200))],
  ['readSync', (b) => fs.readSync(fd, b, 0, 200, 0), fileBytes.subarray(0, 200)],
  ['writeDoubleLE', (b) => b.writeDoubleLE(1.5, 192),
   Buffer.concat([Buffer.alloc(192), Buffer.from([0, 0, 0, 0, 0, 0, 0xf8, 0x3f])])],
  ['randomFillSync', (b) => crypto.randomFillSync(b, 8, 16), null],
]) {
  const buffer = withNeighbours(operation);
  if (expected !== null) assert.deepStrictEqual(buffer, Buffer.from(expected), what);
}

// Reads out of a pooled buffer see its bytes alone.
{
  const buffer = withNeighbours((b) => fileBytes.copy(b, 0, 300));
  const copy = Buffer.from(buffer);
  assert.strictEqual(buffer.toString('hex'), copy.toString('hex'));
  assert.strictEqual(buffer.toString('base64'), copy.toString('base64'));
  assert.strictEqual(Buffer.compare(buffer, copy), 0);
  assert.strictEqual(crypto.createHash('sha256').update(buffer).digest('hex'),
                     crypto.createHash('sha256').update(copy).digest('hex'));
  assert.deepStrictEqual(zlib.inflateSync(zlib.deflateSync(buffer)), copy);
  assert.strictEqual(fs.writeSync(fd, buffer, 0, 200, 2000), 200);
  assert.deepStrictEqual(fs.readFileSync(file).subarray(2000), copy);
}

// A new pool size takes effect with the next pool; a size that makes no
// sense turns pooling off instead of asking for such a pool.
{
  assert.strictEqual(Buffer.poolSize, 8192);
  Buffer.poolSize = 128 * 1024;
  const large = Buffer.allocUnsafe(9000);
  assert.strictEqual(large.buffer.byteLength, 128 * 1024);
  Buffer.poolSize = 2048;
  const small = Buffer.allocUnsafe(200);
  assert.strictEqual(small.buffer, large.buffer);
  assert.ok(!pooled(Buffer.allocUnsafe(300)));
  for (const poolSize of [-1, NaN, Infinity, '8192', 2 ** 40, undefined]) {
    Buffer.poolSize = poolSize;
    const buffer = Buffer.allocUnsafe(200);
    assert.strictEqual(buffer.buffer.byteLength, 200, String(poolSize));
  }
  Buffer.poolSize = 8192;
}

// An asynchronous read into a pooled buffer fills that buffer alone.
const [target, checkNeighbours] = neighbours();
fs.read(fd, target, 0, 200, 100, (err, n) => {
  assert.ifError(err);
  assert.strictEqual(n, 200);
  assert.deepStrictEqual(target, fileBytes.subarray(100, 300));
  checkNeighbours();
  crypto.randomFill(target, 50, 100, (err) => {
    assert.ifError(err);
    assert.deepStrictEqual(target.subarray(0, 50), fileBytes.subarray(100, 150));
    assert.deepStrictEqual(target.subarray(150), fileBytes.subarray(250, 300));
    checkNeighbours();
    fs.closeSync(fd);
    fs.rmSync(dir, { recursive: true });
    console.log('ok');
  });
});
