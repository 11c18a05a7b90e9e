// @stdout ok
'use strict';
// allocUnsafe and allocUnsafeSlow give every buffer memory of its own,
// whichever of the three ways its size takes (a typed array the engine
// keeps young, one of its own array buffer, the runtime's allocator); native
// reads and writes work on each of them alike; and Buffer.poolSize, which
// programs may set to anything, changes none of this.
const assert = require('assert');
const crypto = require('crypto');
const fs = require('fs');
const os = require('os');
const path = require('path');
const zlib = require('zlib');

const sizes = [0, 1, 96, 97, 4096, 4097, 16383, 16384, 3 << 20];
for (const poolSize of [8192, 1 << 20, -1, NaN, '8192', undefined]) {
  Buffer.poolSize = poolSize;
  for (const make of [Buffer.allocUnsafe, Buffer.allocUnsafeSlow]) {
    for (const size of sizes) {
      const what = `${make.name}(${size}) with poolSize ${String(poolSize)}`;
      const buffer = make(size);
      assert.strictEqual(Object.getPrototypeOf(buffer), Buffer.prototype, what);
      assert.strictEqual(buffer.length, size, what);
      assert.strictEqual(buffer.byteOffset, 0, what);
      assert.strictEqual(buffer.buffer.byteLength, size, what);
    }
  }
}
Buffer.poolSize = 8192;

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'alloc-unsafe-'));
const file = path.join(dir, 'data');
const fileBytes = Buffer.from(Array.from({ length: 40000 }, (_, i) => (i * 7 + (i >> 8)) & 0xff));
fs.writeFileSync(file, fileBytes);
const fd = fs.openSync(file, 'r+');
const text = 'unsafe '.repeat(6000);

// [what, operation on a buffer of n bytes, the bytes it must then hold]
const operations = [
  ['fill', (b) => b.fill('ab'), (n) => Buffer.from('ab'.repeat(n).slice(0, n))],
  ['write', (b) => b.write(text), (n) => Buffer.from(text.slice(0, n))],
  ['hex write', (b) => b.write('5a'.repeat(b.length), 'hex'), (n) => Buffer.alloc(n, 0x5a)],
  ['copy into', (b) => fileBytes.copy(b), (n) => fileBytes.subarray(0, n)],
  ['encodeInto', (b) => new TextEncoder().encodeInto(text, b),
   (n) => Buffer.from(text.slice(0, n))],
  ['readSync', (b) => fs.readSync(fd, b, 0, b.length, 0), (n) => fileBytes.subarray(0, n)],
];

for (const size of [64, 200, 5000, 20000]) {
  for (const [what, operation, expected] of operations) {
    const buffer = Buffer.allocUnsafe(size);
    operation(buffer);
    assert.ok(buffer.equals(expected(size)), `${what} of ${size}`);
  }
  // Distinct buffers keep their own bytes, and native readers see them.
  const a = Buffer.allocUnsafe(size).fill(1);
  const b = Buffer.allocUnsafe(size);
  fileBytes.copy(b);
  assert.ok(a.every((byte) => byte === 1), `neighbour of ${size}`);
  const copy = Buffer.from(b);
  assert.strictEqual(b.toString('base64'), copy.toString('base64'));
  assert.strictEqual(crypto.createHash('sha256').update(b).digest('hex'),
                     crypto.createHash('sha256').update(copy).digest('hex'));
  assert.ok(zlib.inflateSync(zlib.deflateSync(b)).equals(copy));
  crypto.randomFillSync(b, 8, 16);
  assert.ok(b.subarray(24).equals(copy.subarray(24)), `randomFillSync of ${size}`);
}

// Asynchronous reads and random fills into each kind of buffer.
let pending = 0;
for (const size of [64, 200, 5000, 20000]) {
  const buffer = Buffer.allocUnsafe(size);
  pending++;
  fs.read(fd, buffer, 0, size, 100, (err, count) => {
    assert.ifError(err);
    assert.strictEqual(count, size);
    assert.ok(buffer.equals(fileBytes.subarray(100, 100 + size)), `read of ${size}`);
    crypto.randomFill(buffer, 10, 20, (err) => {
      assert.ifError(err);
      assert.ok(buffer.subarray(0, 10).equals(fileBytes.subarray(100, 110)));
      assert.ok(buffer.subarray(30).equals(fileBytes.subarray(130, 100 + size)));
      if (--pending === 0) {
        fs.closeSync(fd);
        fs.rmSync(dir, { recursive: true });
        console.log('ok');
      }
    });
  });
}
