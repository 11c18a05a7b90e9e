// References, handle scopes, errors and exceptions through a C add-on.
// @args --expose-gc
'use strict';
const assert = require('assert');
const r = require(`${process.env.FESK_TEST_ADDONS}/references.addon`);

const OK = 0, BAD = 1, NEED_STRING = 3, FAILED = 9, SECOND_ESCAPE = 12, UNBALANCED = 13;

// Counting: a number cannot be referenced; releasing past 0 fails.
assert.deepStrictEqual(r.counting({}), [BAD, OK, 0, FAILED]);
// A close with none open is 13 and leaves the last-error record alone
// (NeedNumber from before); a second escape is 12, the first one's value
// good after its scope closed.
assert.deepStrictEqual(r.scopes(), [UNBALANCED, 6, OK, SECOND_ESCAPE, 'escaped']);

// Errors made with and without a code.
const made = [['error', 'ERR_A', 'a', Error], ['type', undefined, 't', TypeError],
  ['range', 'ERR_R', 'r', RangeError], ['syntax', 'ERR_S', 's', SyntaxError]];
for (const [kind, code, message, Kind] of made) {
  const [status, error] = r.makeError(kind, code, message);
  assert.strictEqual(status, OK);
  assert.ok(error instanceof Kind);
  assert.strictEqual(error.message, message);
  assert.strictEqual(error.code, code);
  assert.throws(() => r.throwError(kind, code, message), (e) => e instanceof Kind &&
                e.message === message && e.code === code);
}
assert.deepStrictEqual(r.makeError('error', 5, 'm'), [NEED_STRING, undefined]);
assert.deepStrictEqual(r.makeError('error', undefined, 5), [NEED_STRING, undefined]);
assert.strictEqual(r.takeNothing(), undefined);
assert.throws(() => r.throwValue(42), (e) => e === 42);

// A fatal exception goes to the uncaught road as if never caught.
let seen;
process.once('uncaughtException', (error) => { seen = error; });
const fatal = new Error('fatal');
assert.strictEqual(r.raiseFatal(fatal), OK);
assert.strictEqual(seen, fatal);

// Weak references read null once their object was collected, its
// finalizer runs later from an immediate; add-ref keeps an object; a
// count-0 reference to a symbol stays strong.
(async () => {
  (() => { assert.strictEqual(r.track({ weak: true }, { kept: true }), 1); })();
  globalThis.gc();
  globalThis.gc();
  let [weak, attached, kept, symbol, finalized] = r.tracked();
  assert.strictEqual(weak, null);
  assert.strictEqual(attached, null);
  assert.deepStrictEqual(kept, { kept: true });
  assert.strictEqual(symbol.description, 'kept');
  assert.strictEqual(finalized, 0, 'not inside the collection');
  for (let i = 0; i < 50 && finalized === 0; i++) {
    await new Promise((resolve) => setImmediate(resolve));
    [, , , , finalized] = r.tracked();
  }
  assert.strictEqual(finalized, 1);
  r.drop();
})().then(() => {}, (error) => { process.exitCode = 1; throw error; });
