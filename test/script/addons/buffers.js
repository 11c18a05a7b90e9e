// Array buffers, typed arrays, data views and byte buffers through a C
// add-on. Counts and offsets go in as BigInts so that values near 2^64 can be
// asked for: a range that wraps around must be refused, not made.
// @args --expose-gc
'use strict';
const assert = require('assert');
const { spawnSync } = require('child_process');
const file = `${process.env.FESK_TEST_ADDONS}/buffers.addon`;
const b = require(file);

const OK = 0, BAD = 1, FAILED = 9, WAITING = 10, NEED_ARRAY_BUFFER = 19, NEED_DETACHABLE = 20;
const MISALIGNED = 'ERR_ADDON_TYPED_ARRAY_MISALIGNED';
const RANGE = 'ERR_ADDON_TYPED_ARRAY_RANGE';
const VIEW_RANGE = 'ERR_ADDON_DATA_VIEW_RANGE';
const MAX = 2n ** 64n - 1n;
const [UINT8, INT16, FLOAT64, BIGUINT64] = [1, 3, 8, 10];

// [kind, count, offset, status, what was made or the error's code] over 16 bytes.
const typed = [
  [FLOAT64, 100n, 4n, FAILED, MISALIGNED],   // alignment is checked before length
  [INT16, 1n, 1n, FAILED, MISALIGNED],
  [UINT8, 1n, 16n, FAILED, RANGE],
  [UINT8, 0n, 16n, OK, Uint8Array],
  [UINT8, 16n, 0n, OK, Uint8Array],
  [INT16, 8n, 0n, OK, Int16Array],
  [INT16, 9n, 0n, FAILED, RANGE],
  [BIGUINT64, 2n, 0n, OK, BigUint64Array],
  [FLOAT64, 2n ** 61n, 0n, FAILED, RANGE],   // count × 8 wraps to 0
  [UINT8, 1n, MAX, FAILED, RANGE],           // offset + 1 wraps to 0
  [UINT8, MAX, 1n, FAILED, RANGE],
  [11, 1n, 0n, BAD, undefined],
];
const ab = new ArrayBuffer(16);
for (const [kind, count, offset, status, made] of typed) {
  const [got, view, code] = b.typedArray(kind, count, ab, offset);
  const row = `typedArray(${kind}, ${count}, ${offset})`;
  assert.strictEqual(got, status, row);
  if (status === OK) {
    assert.ok(view instanceof made, row);
    assert.strictEqual(view.length, Number(count), row);
    assert.strictEqual(view.buffer, ab, row);
  } else {
    assert.strictEqual(code, typeof made === 'string' ? made : undefined, row);
  }
}
assert.deepStrictEqual(b.typedArray(UINT8, 1n, new Uint8Array(4), 0n), [BAD, undefined]);

// [length, offset, status, code] over 16 bytes.
const views = [
  [0n, 16n, OK],
  [1n, 16n, WAITING, VIEW_RANGE],
  [16n, 0n, OK],
  [MAX, 1n, WAITING, VIEW_RANGE],
  [1n, MAX, WAITING, VIEW_RANGE],
];
for (const [length, offset, status, code] of views) {
  const [got, view, thrown] = b.dataView(length, ab, offset);
  assert.strictEqual(got, status, `dataView(${length}, ${offset})`);
  if (status === OK) assert.strictEqual(view.byteLength, Number(length));
  assert.strictEqual(thrown, code);
}

// Inspection: [kind, length, offset, buffer, first byte]; every out null.
const bytes = new Uint8Array(ab);
bytes[2] = 42;
assert.deepStrictEqual(b.inspect(new Int16Array(ab, 2, 3)), [INT16, 3, 2, ab, 42]);
assert.deepStrictEqual(b.inspect(new DataView(ab, 2, 5)), [-1, 5, 2, ab, 42]);
assert.strictEqual(b.inspect(new Float64Array(2), true), OK);
assert.strictEqual(b.inspect(new DataView(ab), true), OK);
assert.strictEqual(b.inspect({}, true), BAD);
assert.deepStrictEqual(b.inspectArrayBuffer(b.makeArrayBuffer(4)), [4, 7]);
assert.strictEqual(b.inspectArrayBuffer(bytes), BAD);
assert.deepStrictEqual(b.inspectBuffer(Buffer.from('xyz')), [3, 120]);
assert.deepStrictEqual(b.inspectBuffer(new DataView(ab, 2)), [14, 42]);
assert.strictEqual(b.inspectBuffer(ab), BAD);

// Byte buffers, allocated and copied.
for (const how of ['alloc', 'copy']) {
  const made = b.makeBuffer(how, 'héllo');
  assert.ok(Buffer.isBuffer(made));
  assert.strictEqual(made.toString(), 'héllo');
}

// Detaching: a script's buffer can be, a WebAssembly memory's cannot.
assert.deepStrictEqual(b.detach(new ArrayBuffer(8)), [OK, true]);
const memory = new WebAssembly.Memory({ initial: 1 });
assert.deepStrictEqual(b.detach(memory.buffer), [NEED_DETACHABLE, false]);
assert.strictEqual(memory.buffer.byteLength, 65536);
assert.deepStrictEqual(b.detach(bytes), [NEED_ARRAY_BUFFER, false]);

// Buffers over add-on memory: the finalizer runs once for each, after the
// collection (or the detach) and never inside it.
let external = b.external('buffer', 5);
assert.ok(Buffer.isBuffer(external));
assert.deepStrictEqual([...external], [5, 5, 5, 5, 5]);
let externalArrayBuffer = b.external('arraybuffer', 3);
assert.ok(externalArrayBuffer instanceof ArrayBuffer);
assert.deepStrictEqual([...new Uint8Array(externalArrayBuffer)], [3, 3, 3]);
const detached = b.external('arraybuffer', 4);
assert.deepStrictEqual(b.detach(detached), [OK, true]);
assert.strictEqual(b.finalized(), 0);
external = externalArrayBuffer = null;
gc();
assert.strictEqual(b.finalized(), 0);
let turns = 0;
(function wait() {
  if (b.finalized() < 3 && ++turns < 500) {
    gc();
    setTimeout(wait, 2);
    return;
  }
  assert.strictEqual(b.finalized(), 3);
  // One more turn: nothing runs twice.
  setTimeout(() => assert.strictEqual(b.finalized(), 3), 10);
})();

// At teardown a buffer still alive has its finalizer run, once.
const child = spawnSync(process.execPath, ['-e', `
  const b = require(${JSON.stringify(file)});
  b.reportTeardown();
  globalThis.kept = b.external('buffer', 9);`]);
assert.strictEqual(child.status, 0, child.stderr.toString());
assert.strictEqual(child.stderr.toString(), 'finalized 9 bytes at teardown\n');
