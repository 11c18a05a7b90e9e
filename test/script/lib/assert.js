// @stdout async checks done
'use strict';
// The assertion module: what each failing check throws (class, code,
// operator, actual/expected, message), what passes, throws/rejects with
// each kind of `expected`, and assert.strict.
const assert = require('assert');
const { AssertionError } = assert;

// Runs `fn`, which must throw an AssertionError; returns it.
function failure(fn) {
  try {
    fn();
  } catch (error) {
    if (!(error instanceof AssertionError)) throw error;
    return error;
  }
  throw new Error(`did not fail: ${fn}`);
}

// [failing call, operator, message (string or RegExp)]
const failures = [
  [() => assert.ok(0), '==', 'The expression evaluated to a falsy value: 0'],
  [() => assert(''), '==', "The expression evaluated to a falsy value: ''"],
  [() => assert.ok(), '==', 'No value argument passed to `assert.ok()`'],
  [() => assert.equal(1, 2), '==', '1 == 2'],
  [() => assert.notEqual(1, '1'), '!=', "1 != '1'"],
  [() => assert.strictEqual(1, '1'), 'strictEqual',
   "Expected values to be strictly equal:\n\n1 !== '1'\n"],
  [() => assert.strictEqual(NaN, 0), 'strictEqual', /NaN !== 0/],
  [() => assert.notStrictEqual(2, 2), 'notStrictEqual',
   'Expected "actual" to be strictly unequal to:\n\n2\n'],
  [() => assert.deepStrictEqual({ a: [1] }, { a: ['1'] }), 'deepStrictEqual',
   "Expected values to be strictly deep-equal:\n+ actual - expected\n\n" +
   "+ {\n+   a: [\n+     1\n+   ]\n+ }\n- {\n-   a: [\n-     '1'\n-   ]\n- }"],
  [() => assert.deepEqual([1], [2]), 'deepEqual', /^Expected values to be loosely deep-equal:/],
  [() => assert.notDeepStrictEqual({}, {}), 'notDeepStrictEqual',
   /^Expected "actual" not to be strictly deep-equal to:/],
  [() => assert.notDeepEqual([1], ['1']), 'notDeepEqual', /not to be loosely deep-equal/],
  [() => assert.match('abc', /^b/), 'match',
   "The input did not match the regular expression /^b/. Input:\n\n'abc'\n"],
  [() => assert.match(5, /5/), 'match',
   'The "string" argument must be of type string. Received type number (5)'],
  [() => assert.doesNotMatch('abc', /b/), 'doesNotMatch',
   "The input was expected to not match the regular expression /b/. Input:\n\n'abc'\n"],
  [() => assert.doesNotMatch(5, /x/), 'doesNotMatch',
   'The "string" argument must be of type string. Received type number (5)'],
  [() => assert.ifError(new TypeError('gone')), 'ifError', 'ifError got unwanted exception: gone'],
  [() => assert.ifError(new RangeError('')), 'ifError', 'ifError got unwanted exception: RangeError'],
  [() => assert.ifError('text'), 'ifError', "ifError got unwanted exception: 'text'"],
  [() => assert.ifError(0), 'ifError', 'ifError got unwanted exception: 0'],
  [() => assert.fail(), 'fail', 'Failed'],
  [() => assert.fail('custom'), 'fail', 'custom'],
  [() => assert.strictEqual(1, 2, 'my message'), 'strictEqual', 'my message'],
  [() => assert.throws(() => {}), 'throws', 'Missing expected exception.'],
  [() => assert.throws(() => {}, TypeError), 'throws', 'Missing expected exception (TypeError).'],
  [() => assert.throws(() => {}, 'why'), 'throws', 'Missing expected exception: why'],
  [() => assert.throws(() => { throw new TypeError('x'); }, RangeError), 'throws',
   'The error is expected to be an instance of "RangeError". Received "TypeError"'],
  [() => assert.throws(() => { throw new Error('abc'); }, /xyz/), 'throws',
   /^The input did not match the regular expression \/xyz\/\. Input:\n\n'Error: abc'/],
  [() => assert.throws(() => { throw new Error('abc'); }, { message: 'abd' }), 'throws',
   /Comparison of property "message":\n\+ 'abc'\n- 'abd'/],
  [() => assert.throws(() => { throw new Error('abc'); }, () => false), 'throws',
   /validation function is expected to return "true". Received false/],
  [() => assert.doesNotThrow(() => { throw new Error('oops'); }), 'doesNotThrow',
   'Got unwanted exception.\nActual message: "oops"'],
];
for (const [fn, operator, message] of failures) {
  const error = failure(fn);
  assert.strictEqual(error.code, 'ERR_ASSERTION');
  assert.strictEqual(error.name, 'AssertionError');
  assert.strictEqual(error.operator, operator, String(fn));
  if (typeof message === 'string') assert.strictEqual(error.message, message);
  else assert.match(error.message, message);
}

const detail = failure(() => assert.strictEqual(1, 2));
assert.deepStrictEqual([detail.actual, detail.expected, detail.generatedMessage], [1, 2, true]);
assert.strictEqual(failure(() => assert.equal(1, 2, 'm')).generatedMessage, false);
assert.match(detail.stack, /^AssertionError \[ERR_ASSERTION\]: Expected values/);
// The stack starts at the failed call, not inside the assertion module.
assert.match(detail.stack.split('\n    at ')[1], /assert\.js:\d+/);
const own = new Error('mine');
assert.throws(() => assert.strictEqual(1, 2, own), (error) => error === own);
assert.throws(() => assert.strictEqual(1), {
  code: 'ERR_MISSING_ARGS', name: 'TypeError',
  message: 'The "actual" and "expected" arguments must be specified',
});
assert.throws(() => assert.throws('not a function'), { code: 'ERR_INVALID_ARG_TYPE' });
assert.throws(() => assert.match('x', 'x'), { code: 'ERR_INVALID_ARG_TYPE' });
assert.throws(() => assert.doesNotMatch('x', 'y'), { code: 'ERR_INVALID_ARG_TYPE' });
assert.doesNotMatch('abc', /d/);
assert.ifError(null);
assert.ifError(undefined);
const unwanted = new Error('unwanted');
const wrapped = failure(() => assert.ifError(unwanted));
assert.ok(wrapped.actual === unwanted && wrapped.origin === unwanted);
assert.strictEqual(assert.strict.ifError, assert.ifError);

// Passing checks, loose against strict.
assert.equal(1, '1');
assert.equal(NaN, NaN);
assert.notEqual(1, 2);
assert.deepEqual({ a: 1 }, { a: '1' });
assert.deepEqual(Object.create(null), {});
assert.throws(() => assert.strict.deepEqual({ a: 1 }, { a: '1' }), AssertionError);
assert.throws(() => assert.strict.equal(1, '1'), AssertionError);
assert.strict.notEqual(1, '1');
assert.strictEqual(assert.strict.strict, assert.strict);
assert.throws(() => assert.strict(false), AssertionError);
assert.throws(() => { throw new TypeError('bad'); }, TypeError);
assert.throws(() => { throw new TypeError('bad'); }, /bad/);
assert.throws(() => { throw new TypeError('bad'); }, { name: 'TypeError', message: /^ba/ });
assert.throws(() => { throw new TypeError('bad'); }, new TypeError('bad'));
assert.doesNotThrow(() => {});
// An error that does not meet `expected` passes through doesNotThrow.
assert.throws(() => assert.doesNotThrow(() => { throw new TypeError('t'); }, RangeError),
              TypeError);

// Deep equality: what makes values differ.
const cyclicA = { x: 1 };
cyclicA.self = cyclicA;
const cyclicB = { x: 1 };
cyclicB.self = cyclicB;
assert.deepStrictEqual(cyclicA, cyclicB);
assert.deepStrictEqual(new Map([[{ k: 1 }, 'v']]), new Map([[{ k: 1 }, 'v']]));
assert.deepStrictEqual(new Set([[1], [2]]), new Set([[2], [1]]));
assert.deepStrictEqual(new Date(5), new Date(5));
assert.deepStrictEqual(Buffer.from('ab'), Buffer.from('ab'));
const unequal = [
  [0, -0], [[1, 2], [1, 2, 3]], [{ a: undefined }, {}], [new Date(1), new Date(2)], [/a/g, /a/i],
  [new Set([1]), new Set(['1'])], [new Map([[1, 2]]), new Map([[1, 3]])],
  [[1], { 0: 1, length: 1 }], [new Error('a'), new Error('b')], [new Number(1), new Number(2)],
  [new Uint8Array([1]), new Int8Array([1])], [{ [Symbol.iterator]: 1 }, {}],
];
for (const [a, b] of unequal) {
  assert.throws(() => assert.deepStrictEqual(a, b), AssertionError);
  assert.notDeepStrictEqual(a, b);
}

(async () => {
  await assert.rejects(Promise.reject(new Error('no')), /no/);
  await assert.rejects(async () => { throw new RangeError('r'); }, RangeError);
  await assert.doesNotReject(Promise.resolve(1));
  const missing = await assert.rejects(Promise.resolve(1)).catch((error) => error);
  assert.strictEqual(missing.message, 'Missing expected rejection.');
  const unwanted = await assert.doesNotReject(Promise.reject(new Error('why'))).catch((e) => e);
  assert.strictEqual(unwanted.message, 'Got unwanted rejection.\nActual message: "why"');
  const notPromise = await assert.rejects(() => 1).catch((error) => error);
  assert.strictEqual(notPromise.code, 'ERR_INVALID_RETURN_VALUE');
  console.log('async checks done');
})();
