// @args --expose-gc
'use strict';
// The serializer binding under the engine module's classes, reached as a
// hostile program reaches it (the classes' parents): constructors without
// new, a reader over something that is no view, raw numbers and bytes and
// their bounds, the host-object hooks present, absent and misbehaving, and
// collections between making a reader and reading from it.
const assert = require('assert');
const { Deserializer, Serializer } = require('engine');

const ValueWriter = Object.getPrototypeOf(Serializer);
const ValueReader = Object.getPrototypeOf(Deserializer);
assert.strictEqual(ValueReader.length, 1);

// Either class called without new is a TypeError, and so are the
// module's classes.
assert.throws(() => ValueWriter(), TypeError);
assert.throws(() => ValueReader(Buffer.alloc(1)), TypeError);
assert.throws(() => Serializer(), TypeError);
assert.throws(() => Deserializer(Buffer.alloc(1)), TypeError);
// A reader over a number (or anything that is not a view) is refused by
// the binding itself.
for (const notView of [5, 'ab', new ArrayBuffer(2), { buffer: new ArrayBuffer(2) }, null]) {
  assert.throws(() => new ValueReader(notView), { name: 'TypeError', code: 'ERR_INVALID_ARG_TYPE' });
}

// writeUint64(1, 2) reads back as [1, 2]; numbers wider than 31 bits come
// back whole.
const writer = new ValueWriter();
writer.writeUint64(1, 2);
writer.writeUint64(0xffffffff, 0x80000000);
writer.writeUint32(0xffffffff);
writer.writeDouble(-0);
writer.writeRawBytes(new Uint16Array([0x6261]));
const written = writer.releaseBuffer();
const reader = new ValueReader(written);
assert.deepStrictEqual(reader.readUint64(), [1, 2]);
assert.deepStrictEqual(reader.readUint64(), [0xffffffff, 0x80000000]);
assert.strictEqual(reader.readUint32(), 0xffffffff);
assert.ok(Object.is(reader.readDouble(), -0));
const at = reader._readRawBytes(2);
assert.strictEqual(written.toString('latin1', at, at + 2), 'ab');
// Reads past the end throw the binding's Error, for every kind of read.
for (const read of [() => reader.readUint32(), () => reader.readUint64(),
  () => reader.readDouble(), () => reader._readRawBytes(1), () => reader.readValue()]) {
  assert.throws(read, (error) => error instanceof Error && !('code' in error), String(read));
}

// _readRawBytes answers an offset from the start of the view, not of its
// array buffer: here the view begins 8 bytes in.
const whole = new Uint8Array(20);
whole.set([9, 9, 9, 9, 1, 2, 3, 4], 8);
const offsetReader = new ValueReader(new Uint8Array(whole.buffer, 8, 12));
globalThis.gc();
assert.strictEqual(offsetReader._readRawBytes(4), 0);
assert.strictEqual(offsetReader._readRawBytes(4), 4);
assert.strictEqual(offsetReader.buffer.byteOffset, 8);

// The reader keeps its own copy of the bytes: a view small enough to live
// inside its object moves in a collection, and script may write over it.
const small = new Uint8Array([0xff, 0x0f, 0x22, 0x02, 0x68, 0x69]);
const smallReader = new ValueReader(small);
small.fill(0);
globalThis.gc();
assert.strictEqual(smallReader.readHeader(), true);
assert.strictEqual(smallReader.getWireFormatVersion(), 15);
assert.strictEqual(smallReader.readValue(), 'hi');

// Without _writeHostObject a host object (a native object with internal
// fields) is a clone error; with one that returns, the write succeeds.
const host = new ValueWriter();
assert.throws(() => new ValueWriter().writeValue([host]), /could not be cloned/);
const withHook = new ValueWriter();
const hooked = [];
withHook._writeHostObject = function(object) {
  hooked.push(this === withHook, object === host);
  this.writeUint32(7);
};
withHook.writeHeader();
assert.strictEqual(withHook.writeValue([host, host]), true);
assert.deepStrictEqual(hooked, [true, true]);
const hostData = withHook.releaseBuffer();

// _readHostObject must give an object: a number makes the read throw.
const numberHook = new ValueReader(hostData);
numberHook._readHostObject = function() {
  this.readUint32();
  return 42;
};
numberHook.readHeader();
assert.throws(() => numberHook.readValue(), { name: 'TypeError' });
// Without the hook the read fails with an Error; with a good one the same
// host object comes back twice.
const noHook = new ValueReader(hostData);
noHook.readHeader();
assert.throws(() => noHook.readValue(), Error);
const goodHook = new ValueReader(hostData);
goodHook._readHostObject = function() {
  return { n: this.readUint32() };
};
goodHook.readHeader();
const hosts = goodHook.readValue();
assert.deepStrictEqual(hosts[0], { n: 7 });
assert.strictEqual(hosts[0], hosts[1]);

// A hook that throws, or a getter on the hook that throws, stops the call
// with that exception.
const throwing = new ValueWriter();
throwing._writeHostObject = () => { throw new RangeError('hook'); };
assert.throws(() => throwing.writeValue(host), { name: 'RangeError', message: 'hook' });
const getter = new ValueWriter();
Object.defineProperty(getter, '_getDataCloneError', { get() { throw new SyntaxError('getter'); } });
assert.throws(() => getter.writeValue(Symbol()), { name: 'SyntaxError' });
// A _getDataCloneError that is no function leaves the plain Error.
const plain = new ValueWriter();
plain._getDataCloneError = 'not a function';
assert.throws(() => plain.writeValue(() => {}), { name: 'Error', message: /could not be cloned/ });

// Methods on objects of another class, or with arguments of the wrong
// kind, throw instead of reaching the native object.
assert.throws(() => ValueWriter.prototype.writeUint32.call({}, 1), TypeError);
assert.throws(() => ValueReader.prototype.readUint32.call(new ValueWriter()), TypeError);
assert.throws(() => new ValueWriter().writeRawBytes('text'), { code: 'ERR_INVALID_ARG_TYPE' });
assert.throws(() => new ValueWriter().transferArrayBuffer(0, new Uint8Array(1)),
              { code: 'ERR_INVALID_ARG_TYPE' });
assert.throws(() => new ValueWriter().writeUint32({ valueOf() { throw new Error('conversion'); } }),
              { message: 'conversion' });

// Many readers and writers made and dropped: each goes with its object.
for (let i = 0; i < 2000; i++) {
  const w = new ValueWriter();
  w.writeHeader();
  w.writeValue({ i });
  new ValueReader(w.releaseBuffer()).readHeader();
}
globalThis.gc();
