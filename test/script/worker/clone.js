'use strict';
// structuredClone and messages within one thread: a table of values that
// round-trip, transfers (the sender's buffer detached, a non-detachable one
// copied, untransferable objects ignored) and the clone errors, which leave
// every buffer of the list attached.
const assert = require('assert');
const { MessageChannel, markAsUntransferable, receiveMessageOnPort } = require('worker_threads');

const cyclic = { name: 'c' };
cyclic.self = cyclic;
const shared = { s: 1 };
const values = [
  undefined, null, true, 0, -0, NaN, 12.5, 'text', 12345678901234567890n,
  [1, , 3], { a: 1, nested: { b: [2] } }, [shared, shared],
  new Map([[1, 'one'], ['k', { v: 2 }]]), new Set([1, 'two']), new Date(86400000),
  /ab+c/gi, new Uint8Array([1, 2, 3]), new Float64Array([1.5, -2]), new DataView(new ArrayBuffer(4)),
  new Boolean(false), new String('boxed'), Object(5n),
];
for (const value of values) {
  assert.deepStrictEqual(structuredClone(value), value);
}
const copy = structuredClone(cyclic);
assert.strictEqual(copy.self, copy);
const pair = structuredClone([shared, shared]);
assert.strictEqual(pair[0], pair[1]);

// Errors keep their class, message and stack.
for (const error of [new Error('plain'), new TypeError('typed'), new RangeError('ranged')]) {
  const back = structuredClone(error);
  assert.notStrictEqual(back, error);
  assert.strictEqual(back.constructor, error.constructor);
  assert.strictEqual(back.message, error.message);
  assert.strictEqual(back.stack, error.stack);
}

// A transferred buffer moves; a buffer that cannot be detached is copied.
const buffer = new Uint8Array([7, 8, 9]).buffer;
const moved = structuredClone(buffer, { transfer: [buffer] });
assert.strictEqual(buffer.byteLength, 0);
assert.deepStrictEqual(new Uint8Array(moved), new Uint8Array([7, 8, 9]));
const memory = new WebAssembly.Memory({ initial: 1 });
const copied = structuredClone(memory.buffer, { transfer: [memory.buffer] });
assert.strictEqual(memory.buffer.byteLength, 65536);
assert.strictEqual(copied.byteLength, 65536);
const kept = new ArrayBuffer(8);
markAsUntransferable(kept);
structuredClone(kept, { transfer: [kept] });
assert.strictEqual(kept.byteLength, 8);

// Clone errors: a DOMException named DataCloneError; nothing detached.
const { port1, port2 } = new MessageChannel();
const attached = new ArrayBuffer(4);
const cases = [
  [() => structuredClone(() => {}), /could not be cloned/],
  [() => structuredClone(Symbol('s')), /could not be cloned/],
  [() => port1.postMessage(attached, [attached, attached]), /duplicate ArrayBuffer/],
  [() => port1.postMessage(port1, [attached, port1]), /source port/],
];
for (const [run, message] of cases) {
  assert.throws(run, (error) => error.name === 'DataCloneError' && message.test(error.message));
  assert.strictEqual(attached.byteLength, 4);
}
const closed = new MessageChannel();
closed.port1.close();
assert.throws(() => port1.postMessage(attached, [attached, closed.port1]),
              { name: 'DataCloneError', message: /already detached/ });
assert.strictEqual(attached.byteLength, 4);
// A port used in the value must be listed.
const other = new MessageChannel();
assert.throws(() => port1.postMessage({ port: other.port1 }),
              { code: 'ERR_MISSING_TRANSFERABLE_IN_TRANSFER_LIST' });
assert.throws(() => port1.postMessage(1, [{}]), { code: 'ERR_TRANSFER_REFUSED' });
assert.throws(() => port1.postMessage(1, 5), { code: 'ERR_INVALID_ARG_TYPE' });

// Ports arrive in transfer order.
const a = new MessageChannel();
const b = new MessageChannel();
port1.postMessage({ first: b.port1, second: a.port1 }, [a.port1, b.port1]);
const { message } = receiveMessageOnPort(port2);
b.port2.postMessage('to b');
assert.deepStrictEqual(receiveMessageOnPort(message.first), { message: 'to b' });
assert.strictEqual(receiveMessageOnPort(message.second), undefined);
for (const port of [port1, port2, a.port2, b.port2, message.first, message.second, other.port1,
                    other.port2]) {
  port.close();
}
