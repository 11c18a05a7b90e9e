// The add-on environment's call convention, seen from a C add-on: the
// last-error record, exceptions pending across operations, an exception
// left by a callback, instance data replaced and finalized at the end.
// @stdout instance data second finalized
'use strict';
const assert = require('assert');
const addon = require(`${process.env.FESK_TEST_ADDONS}/basic.addon`);

assert.strictEqual(addon.hello(), 'hello from C');
// After a success: status 0, engine code 0, no message.
assert.deepStrictEqual(addon.lastErrorAfterSuccess(), [0, 0, true]);
// After a failure (NeedNumber): the status's message, the same record twice.
assert.deepStrictEqual(addon.lastErrorAfterFailure(), [6, 6, 'A number was expected', true]);
// While an exception is pending, light operations work and the ones that may
// run script refuse with ExceptionWaiting (10); the add-on takes it back.
assert.deepStrictEqual(addon.pendingBlocks(), [0, 0, 10, 10, true, 'first']);

// An exception left pending is thrown into script when the callback returns.
assert.throws(() => addon.throwLeft(), { name: 'RangeError', code: 'ERR_LEFT', message: 'left pending' });
const inner = new TypeError('inner');
assert.throws(() => addon.callThrough(() => { throw inner; }), (e) => e === inner);
assert.deepStrictEqual(addon.callThrough(() => 7), [0, 7]);

assert.deepStrictEqual(addon.versions(), [8, 'fesk', true]);
assert.strictEqual(process.versions.fesk_addons, '8');
assert.strictEqual(addon.instanceData(), 'second');
