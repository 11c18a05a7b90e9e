// A cycle: the module reached second runs first and sees the other's
// bindings uninitialised while it runs, live afterwards.
import assert from 'assert';
import { log } from './fixtures/log.mjs';
import { a, b, seenFromB } from './fixtures/cycle_a.mjs';

assert.deepStrictEqual(log, ['b', 'a']);
assert.strictEqual(a, 'A');
assert.strictEqual(b, 'B saw ReferenceError');
assert.strictEqual(seenFromB, 'A');
