// @stdout blob checks done
'use strict';
// The Blob class: parts of every kind (the caller's buffers stay usable),
// type texts, relative slices, reading back small blobs (copied at once)
// and large ones (copied on the thread pool), line endings, object URLs.
const assert = require('assert');
const { Blob: BufferBlob } = require('buffer');

assert.strictEqual(BufferBlob, Blob);

const view = new Uint8Array([1, 2, 3, 4, 5, 6]);
const inner = view.subarray(1, 4);
const blob = new Blob(['aé', inner, new Uint16Array([0x4241]).buffer, new Blob(['!']),
                      new DataView(view.buffer, 4, 2)]);
assert.strictEqual(blob.size, 3 + 3 + 2 + 1 + 2);
// Parts are copied: the caller's buffer is neither detached nor shared.
view[2] = 99;
assert.deepStrictEqual([...view], [1, 2, 99, 4, 5, 6]);
assert.strictEqual(Object.prototype.toString.call(blob), '[object Blob]');

// [type given, type read]
for (const [given, read] of [[undefined, ''], ['Text/HTML', 'text/html'], ['a\u00e9', ''],
                             ['x\ny', ''], [12, '12']]) {
  assert.strictEqual(new Blob([], { type: given }).type, read);
}
assert.throws(() => new Blob('abc'), { code: 'ERR_INVALID_ARG_TYPE' });
assert.throws(() => new Blob([], 1), { code: 'ERR_INVALID_ARG_TYPE' });
assert.strictEqual(new Blob(['a'], null).type, '');  // null options are the defaults
assert.strictEqual(new Blob(['abcd']).slice(1.5).size, 2);
// The iterator method of the parts is read once.
let iteratorReads = 0;
const parts = { get [Symbol.iterator]() { iteratorReads++; return function* () { yield 'ab'; }; } };
assert.strictEqual(new Blob(parts).size, 2);
assert.strictEqual(iteratorReads, 1);
assert.throws(() => Blob.prototype.size, { code: 'ERR_INVALID_THIS' });

const digits = new Blob(['0123', '456789']);
// [start, end, text]
const slices = [[undefined, undefined, '0123456789'], [2, 7, '23456'], [-3, undefined, '789'],
                [3, -3, '3456'], [8, 2, ''], [-20, 2, '01'], [5, 50, '56789'],
                // Fractions round to the nearest integer, halves to the even one.
                [NaN, 1.9, '01'], [1.5, 3.5, '23'], [2.5, 4.4, '23'], [-1.5, undefined, '89'],
                ['1', null, '']];

async function main() {
  assert.strictEqual(await blob.text(), 'aé\u0002\u0003\u0004AB!\u0005\u0006');
  for (const [start, end, text] of slices) {
    const slice = digits.slice(start, end, 'Text/Plain');
    assert.strictEqual(await slice.text(), text, `${start}..${end}`);
    assert.strictEqual(slice.size, text.length);
    assert.strictEqual(slice.type, 'text/plain');
  }
  assert.strictEqual(new Uint8Array(await new Blob().arrayBuffer()).length, 0);

  // Large enough for the thread pool, and in many parts.
  const chunk = 'x'.repeat(1000) + 'y';
  const big = new Blob(Array.from({ length: 50 }, () => chunk));
  const buffer = await big.arrayBuffer();
  assert.strictEqual(buffer.byteLength, 50 * 1001);
  assert.strictEqual(await big.slice(999, 1003).text(), 'xyxx');
  assert.strictEqual((await big.text()).length, 50 * 1001);
  await assert.rejects(Blob.prototype.text.call({}), { code: 'ERR_INVALID_THIS' });

  // Line endings: kept, or (native) each of \r\n, \r and \n as \n; the
  // web's enumeration refuses any other value.
  const lines = ['a\r\nb\rc\n', new Uint8Array([13, 10])];
  assert.strictEqual(await new Blob(lines).text(), 'a\r\nb\rc\n\r\n');
  assert.strictEqual(await new Blob(lines, { endings: 'transparent' }).text(), 'a\r\nb\rc\n\r\n');
  assert.strictEqual(await new Blob(lines, { endings: 'native' }).text(), 'a\nb\nc\n\r\n');
  assert.throws(() => new Blob(['a'], { endings: 'sideways' }),
                { code: 'ERR_INVALID_ARG_VALUE', name: 'TypeError' });

  // Object URLs: filed blobs come back through resolveObjectURL (its query
  // and fragment aside) until revoked.
  const { resolveObjectURL } = require('buffer');
  const filed = new Blob(['filed ', 'bytes'], { type: 'Text/Plain' });
  const url = URL.createObjectURL(filed);
  assert.match(url, /^blob:fesk:[0-9a-f-]{36}$/);
  assert.notStrictEqual(URL.createObjectURL(filed), url);
  for (const form of [url, new URL(url), `${url}?q#f`]) {
    const found = resolveObjectURL(form);
    assert.strictEqual(found.size, 11);
    assert.strictEqual(found.type, 'text/plain');
    assert.strictEqual(await found.text(), 'filed bytes');
  }
  URL.revokeObjectURL(url);
  URL.revokeObjectURL('not a url');
  for (const other of [url, 'blob:fesk:nothing', 'blob:other:x', 'http://a/', 'nonsense']) {
    assert.strictEqual(resolveObjectURL(other), undefined, other);
  }
  assert.throws(() => URL.createObjectURL({ size: 1 }), { code: 'ERR_INVALID_ARG_TYPE' });
  assert.throws(() => URL.revokeObjectURL(), { code: 'ERR_MISSING_ARGS' });
  console.log('blob checks done');
}
main();
