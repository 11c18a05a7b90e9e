'use strict';
// The engine module as a program uses it: a graph of records, arrays,
// strings and typed arrays through serialize() and deserialize(), a file
// written by one process and read by another, subclasses with host-object
// hooks, and the errors for what cannot be written or read.
const assert = require('assert');
const { execFileSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { DefaultDeserializer, DefaultSerializer, Deserializer, Serializer, deserialize, serialize } =
  require('engine');

// A graph with shared and cyclic parts comes back with the same shape.
const tag = { name: 'shared' };
const graph = {
  records: Array.from({ length: 50 }, (_, i) => ({ id: i, label: `r${i}`, tag, big: BigInt(i) ** 20n })),
  holes: [1, , 3],
  text: 'caf\u00e9 \u20ac \ud83d\ude00',
  when: new Date(1700000000000),
  pattern: /^a+$/iu,
  index: new Map([[tag, 'tag'], ['k', [1, 2]]]),
  seen: new Set(['a', tag]),
  boxed: [new Number(-0), new String('s'), new Boolean(false), Object(2n)],
  error: new RangeError('too far'),
  floats: new Float32Array([0.5, -1]),
  bytes: Buffer.from('payload'),
  view: new DataView(new ArrayBuffer(4), 1, 2),
  wide: new BigInt64Array([-(2n ** 63n)]),
  negativeZero: -0,
};
graph.self = graph;
const back = deserialize(serialize(graph));
assert.strictEqual(back.self, back);
assert.strictEqual(back.records[3].tag, back.records[40].tag);
assert.strictEqual(back.index.get(back.records[0].tag), 'tag');
assert.ok(back.seen.has(back.records[0].tag));
assert.strictEqual(back.records[49].big, 49n ** 20n);
assert.strictEqual(1 in back.holes, false);
assert.strictEqual(back.text, graph.text);
assert.strictEqual(back.when.getTime(), graph.when.getTime());
assert.strictEqual(String(back.pattern), '/^a+$/iu');
assert.ok(Object.is(back.boxed[0].valueOf(), -0));
assert.ok(back.error instanceof RangeError);
assert.strictEqual(back.error.message, 'too far');
assert.ok(Object.is(back.negativeZero, -0));
assert.deepStrictEqual(back.floats, graph.floats);
assert.deepStrictEqual(back.wide, graph.wide);
assert.deepStrictEqual([back.view.byteLength, back.view.byteOffset], [2, 0]);

// Buffers come back as Buffers holding only their own bytes: a pooled
// Buffer does not carry its pool along, and the result shares no memory
// with the data it was read from.
const small = Buffer.from('tiny');
const data = serialize(small);
assert.ok(data.length < 32, `${data.length} bytes for a 4-byte buffer`);
const copy = deserialize(data);
assert.ok(Buffer.isBuffer(copy));
assert.strictEqual(copy.toString(), 'tiny');
assert.strictEqual(copy.buffer.byteLength, 4);
copy[0] = 0x54;
assert.strictEqual(deserialize(data).toString(), 'tiny');

// Another process reads a file this one wrote.
const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'fesk-engine-')), 'graph.bin');
fs.writeFileSync(file, serialize({ list: [1, 'two', new Uint16Array([3])], at: new Date(0) }));
const printed = execFileSync(process.execPath, ['-e', `
  const { deserialize } = require('engine');
  const v = deserialize(require('fs').readFileSync(${JSON.stringify(file)}));
  console.log(JSON.stringify([v.list[0], v.list[1], v.list[2][0], v.list[2].constructor.name,
                              v.at.toISOString()]));
`]).toString();
assert.strictEqual(printed.trim(), '[1,"two",3,"Uint16Array","1970-01-01T00:00:00.000Z"]');
fs.rmSync(path.dirname(file), { recursive: true });

// A subclass writes host objects its own way: here typed arrays as a
// length and a sum, read back as plain records.
class Summing extends Serializer {
  _writeHostObject(view) {
    this.writeUint32(view.length);
    this.writeDouble(view.reduce((a, b) => a + b, 0));
  }
}
class Summed extends Deserializer {
  _readHostObject() {
    return { length: this.readUint32(), sum: this.readDouble() };
  }
}
const summing = new Summing();
summing._setTreatArrayBufferViewsAsHostObjects(true);
summing.writeHeader();
summing.writeValue([new Int8Array([1, 2, 3]), new Float64Array([0.25])]);
const summed = new Summed(summing.releaseBuffer());
assert.strictEqual(summed.readHeader(), true);
assert.deepStrictEqual(summed.readValue(), [{ length: 3, sum: 6 }, { length: 1, sum: 0.25 }]);

// _getDataCloneError makes the error thrown for what cannot be written.
class Picky extends Serializer {
  _getDataCloneError(message) {
    return Object.assign(new TypeError(message), { code: 'PICKY' });
  }
}
assert.throws(() => new Picky().writeValue({ f() {} }), { name: 'TypeError', code: 'PICKY' });
assert.throws(() => serialize(Symbol('s')), { name: 'Error', message: 'Symbol(s) could not be cloned.' });
assert.throws(() => serialize(new WeakSet()), { message: '#<WeakSet> could not be cloned.' });
assert.throws(() => serialize(new SharedArrayBuffer(8)), /SharedArrayBuffer> could not be cloned/);

// A shared buffer is written by the number _getSharedArrayBufferId gives,
// and the reader is handed the buffer under that number.
const shared = new SharedArrayBuffer(8);
class Sharing extends DefaultSerializer {
  _getSharedArrayBufferId(buffer) {
    assert.strictEqual(buffer, shared);
    return 5;
  }
}
const sharing = new Sharing();
sharing.writeHeader();
sharing.writeValue({ shared });
const reader = new DefaultDeserializer(sharing.releaseBuffer());
reader.transferArrayBuffer(5, shared);
reader.readHeader();
assert.strictEqual(reader.readValue().shared, shared);

// Transferred array buffers are written by number, not by their bytes.
const moved = new ArrayBuffer(1024);
const mover = new Serializer();
mover.transferArrayBuffer(0, moved);
mover.writeHeader();
mover.writeValue(new Uint8Array(moved, 16, 4));
const movedData = mover.releaseBuffer();
assert.ok(movedData.length < 16);
const target = new ArrayBuffer(1024);
const receiver = new Deserializer(movedData);
receiver.transferArrayBuffer(0, target);
receiver.readHeader();
const view = receiver.readValue();
assert.strictEqual(view.buffer, target);
assert.strictEqual(view.byteOffset, 16);

// Data that is not what a writer makes throws instead of making something.
for (const bytes of [[], [0xff], [0xff, 0x0f, 0x6f], [0xff, 0x0f, 0x41, 0xff, 0xff, 0xff, 0xff, 0x0f],
  [0xff, 0x0f, 0x5c, 0x63, 0x00], [0xff, 0x7f, 0x5f]]) {
  assert.throws(() => deserialize(Buffer.from(bytes)), Error, JSON.stringify(bytes));
}
assert.throws(() => deserialize(Buffer.from([0xff, 0x20, 0x5f])), /version/);

// User arguments are checked before anything is written or read.
const checks = new Serializer();
for (const [call, code] of [
  [() => checks.writeUint32(-1), 'ERR_OUT_OF_RANGE'],
  [() => checks.writeUint32('1'), 'ERR_INVALID_ARG_TYPE'],
  [() => checks.writeUint64(1, 2 ** 32), 'ERR_OUT_OF_RANGE'],
  [() => checks.writeDouble(1n), 'ERR_INVALID_ARG_TYPE'],
  [() => checks.writeRawBytes([1, 2]), 'ERR_INVALID_ARG_TYPE'],
  [() => checks.transferArrayBuffer(0, new SharedArrayBuffer(1)), 'ERR_INVALID_ARG_TYPE'],
  [() => new Deserializer('ff0f'), 'ERR_INVALID_ARG_TYPE'],
  [() => deserialize(new ArrayBuffer(4)), 'ERR_INVALID_ARG_TYPE'],
  [() => new Deserializer(Buffer.alloc(4)).readRawBytes(-1), 'ERR_OUT_OF_RANGE'],
  [() => new Deserializer(Buffer.alloc(4)).transferArrayBuffer(1.5, new ArrayBuffer(1)),
    'ERR_OUT_OF_RANGE'],
]) {
  assert.throws(call, { code }, String(call));
}
assert.strictEqual(checks.releaseBuffer().length, 0);
