// @args --zero-fill-buffers
// @stdout ok
'use strict';
// Under --zero-fill-buffers the unsafe allocations start zeroed too, also
// after memory that held other bytes was given back, whichever allocator
// their size takes them to; the slow form gives a Buffer of its own memory,
// with the same size checks.
const assert = require('assert');

const sizes = [1, 64, 200, 1000, 4096, 16383, 16384, 100000, 3 << 20];
for (let round = 0; round < 20; round++) {
  for (const size of sizes) Buffer.allocUnsafe(size).fill(0xa5);
}
for (const make of [Buffer.allocUnsafe, Buffer.allocUnsafeSlow]) {
  for (const size of sizes) {
    const buffer = make(size);
    assert.ok(Buffer.isBuffer(buffer));
    assert.strictEqual(buffer.length, size);
    assert.strictEqual(buffer.indexOf(0xa5), -1, `${make.name}(${size})`);
    assert.ok(buffer.every((byte) => byte === 0), `${make.name}(${size})`);
  }
  assert.throws(() => make(-1), { code: 'ERR_OUT_OF_RANGE' });
  assert.throws(() => make('8'), { code: 'ERR_INVALID_ARG_TYPE' });
}
assert.strictEqual(Buffer.allocUnsafeSlow(10).buffer.byteLength, 10);
assert.strictEqual(Buffer.allocUnsafeSlow(200).buffer.byteLength, 200);
assert.strictEqual(Buffer.allocUnsafe(200).buffer.byteLength, 200);
console.log('ok');
