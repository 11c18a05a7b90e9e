// Objects, arrays and properties through a C add-on: each row is
// (operation, arguments, expected [status, result, message of what was
// left pending]).
'use strict';
const assert = require('assert');
const o = require(`${process.env.FESK_TEST_ADDONS}/objects.addon`);

const OK = 0, BAD = 1, NEED_OBJECT = 2, NEED_KEY = 4, NEED_CALLABLE = 5, NEED_ARRAY = 8,
  WAITING = 10;

const setterThrows = { set boom(value) { throw new Error('setter threw'); } };
const fixed = Object.defineProperty({}, 'fixed', { value: 1, configurable: false });
const sym = Symbol('s');
const getterThrows = { get boom() { throw new Error('getter threw'); } };
const proto = { inherited: 1 };
const child = Object.create(proto, { own: { value: 2, enumerable: true } });

const rows = [
  ['put', [{}, 'k', 1], [OK, undefined]],
  ['put', [setterThrows, 'boom', 2], [WAITING, undefined, 'setter threw']],
  ['fetch', [{ k: 'v' }, 'k'], [OK, 'v']],
  ['fetch', [getterThrows, 'boom'], [WAITING, undefined, 'getter threw']],
  ['fetch', ['str', 'length'], [OK, 3]],            // the object argument is converted
  ['fetch', [undefined, 'k'], [NEED_OBJECT, undefined, undefined]],
  ['probe', [child, 'inherited'], [OK, true]],
  ['probeOwn', [child, 'inherited'], [OK, false]],
  ['probeOwn', [child, 'own'], [OK, true]],
  ['probeOwn', [child, 1], [NEED_KEY, undefined]],
  ['probeOwn', [{ [sym]: 1 }, sym], [OK, true]],
  ['remove', [{ k: 1 }, 'k'], [OK, true]],
  ['remove', [fixed, 'fixed'], [OK, false]],          // non-configurable: false, not a failure
  ['putNamed', [{}, 'name', 1], [OK, undefined]],
  ['fetchNamed', [{ name: 'n' }, 'name'], [OK, 'n']],
  ['probeNamed', [{ name: 1 }, 'name'], [OK, true]],
  ['putIndexed', [[], 3, 'x'], [OK, undefined]],
  ['fetchIndexed', [['a', 'b'], 1], [OK, 'b']],
  ['probeIndexed', [[, 'b'], 0], [OK, false]],
  ['removeIndexed', [['a'], 0], [OK, true]],
  ['prototype', [child], [OK, proto]],
  ['arrayLength', [[1, 2, 3]], [OK, 3]],
  ['arrayLength', [{ length: 3 }], [NEED_ARRAY, undefined]],
  ['freeze', [{}], [OK, undefined]],
  ['seal', [{}], [OK, undefined]],
  ['instanceOf', [[], Array], [OK, true]],
  ['instanceOf', [{}, Array], [OK, false]],
];
for (const [operation, args, expected] of rows) {
  const result = o[operation](...args);
  if (expected.length === 3 && expected[2] === undefined) {
    assert.deepStrictEqual(result.slice(0, 2), expected.slice(0, 2), operation);
    assert.strictEqual(typeof result[2], 'string', `${operation}: an exception was left`);
  } else {
    assert.deepStrictEqual(result, expected, `${operation}(${args.map(String)})`);
  }
}

// Instance-of with a constructor that is no function: a TypeError is
// thrown (the add-on takes it) and the answer is false.
const [status, answer, message] = o.instanceOf({}, {});
assert.deepStrictEqual([status, answer, typeof message], [NEED_CALLABLE, false, 'string']);

// Keys: mode, filter, conversion.
const keyed = Object.create({ up: 1 });
Object.assign(keyed, { 1: 'one', b: 2, [sym]: 3 });
Object.defineProperty(keyed, 'hidden', { value: 4, enumerable: false });
assert.deepStrictEqual(o.keys(keyed), [OK, ['1', 'b', 'up']]);
assert.deepStrictEqual(o.keys(keyed, 1, 0, 0), [OK, [1, 'b', 'hidden', sym]]);
assert.deepStrictEqual(o.keys(keyed, 1, 0x2 | 0x10, 1), [OK, ['1', 'b']]);
assert.deepStrictEqual(o.keys(keyed, 1, 0x2 | 0x10 | 0x100, 1), [OK, ['1', 'b']]); // bits above 0x1f ignored
assert.deepStrictEqual(o.keys(keyed, 2, 0, 0), [BAD, undefined]);
assert.deepStrictEqual(o.keys(keyed, 0, 0, 2), [BAD, undefined]);
assert.deepStrictEqual(o.makeArray(4)[1].length, 4);

// Property definitions.
const target = {};
assert.deepStrictEqual(o.define(target, 'shapes'), [OK, undefined]);
const accessor = Object.getOwnPropertyDescriptor(target, 'accessor');
assert.strictEqual(typeof accessor.get, 'function');   // a getter wins over a value
assert.strictEqual(target.accessor, 'from getter');
const readOnly = Object.getOwnPropertyDescriptor(target, 'readOnly');
assert.deepStrictEqual([readOnly.writable, readOnly.enumerable, readOnly.configurable],
                       [false, true, false]);
assert.throws(() => { 'use strict'; target.readOnly = 2; }, TypeError);
assert.strictEqual(Object.keys(target).includes('hidden'), false);
assert.strictEqual(target.hidden, 1);
assert.strictEqual(target.byName, 1);                    // the name wins over the key
assert.strictEqual(target.fromKey(), 'method');
assert.strictEqual(Object.getOwnPropertySymbols(target).length, 1);
assert.deepStrictEqual(o.define({}, 'none'), [OK, undefined]);
const partly = {};
assert.deepStrictEqual(o.define(partly, 'badKey'), [NEED_KEY, undefined]);
assert.strictEqual(partly.first, 1);                     // defined before the failure
