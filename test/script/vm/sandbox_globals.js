// @stdout sandbox globals done
'use strict';
// A sandbox object as the global of a context of its own: what code run
// there reads and writes, as one table of probes. Each row runs in a fresh
// context; `gap` rows are the differences this engine leaves (the sandbox's
// context runs code under the sandbox as a scope, not over an intercepted
// global object) and check what happens instead, so a change shows up.
const assert = require('assert');
const vm = require('vm');

const largestIndex = 2 ** 32 - 2;

// [what, sandbox, code, check(result, sandbox)]
const probes = [
  ['a missing global is a ReferenceError', {}, 'try { missing; } catch (e) { e.name }',
   (r) => assert.strictEqual(r, 'ReferenceError')],
  ['typeof of a missing global', {}, 'typeof missing', (r) => assert.strictEqual(r, 'undefined')],
  ["built-ins are the context's own", {}, '[Array === globalThis.Array, Array.name]',
   (r) => { assert.deepStrictEqual([...r], [true, 'Array']); assert.notStrictEqual(r.constructor, Array); }],
  ['sandbox values shadow built-ins', { Array: 'mine' }, 'Array', (r) => assert.strictEqual(r, 'mine')],
  ['the sandbox read through a property is the global', (() => { const s = {}; s.self = s; return s; })(),
   'self === globalThis', (r) => assert.strictEqual(r, true)],
  ['var and function declarations land on the sandbox', {}, 'var v = 1; function f() { return v; }',
   (r, s) => { assert.strictEqual(s.v, 1); assert.strictEqual(s.f(), 1); }],
  ['sloppy assignment to an unknown name lands on the sandbox', {}, 'made = 2',
   (r, s) => assert.strictEqual(s.made, 2)],
  ['a store through globalThis lands on the sandbox', {}, 'globalThis.viaGlobal = 3',
   (r, s) => assert.strictEqual(s.viaGlobal, 3)],
  ['a strict store of a value to an unknown name throws', {},
   "'use strict'; try { unknown = 1; 'stored' } catch (e) { e.name }",
   (r, s) => { assert.strictEqual(r, 'ReferenceError'); assert.strictEqual('unknown' in s, false); }],
  ['gap: a strict store of a function to an unknown name throws too', {},
   "'use strict'; try { fn = function () {}; 'stored' } catch (e) { e.name }",
   (r) => assert.strictEqual(r, 'ReferenceError')],
  ['a strict store to a sandbox property', { known: 1 }, "'use strict'; known = 5",
   (r, s) => assert.strictEqual(s.known, 5)],
  ['a read-only sandbox property keeps its value',
   Object.defineProperty({}, 'fixed', { value: 1, enumerable: true }), 'fixed = 2; fixed',
   (r, s) => { assert.strictEqual(s.fixed, 1); assert.strictEqual(r, 1); }],
  ['a read-only global keeps its value', {}, 'undefined = 5; NaN = 1; [undefined, NaN]',
   (r, s) => { assert.deepStrictEqual([...r], [undefined, NaN]); assert.strictEqual('NaN' in s, false); }],
  ['deleting a non-configurable sandbox property reports false',
   Object.defineProperty({}, 'stuck', { value: 1 }), 'delete stuck',
   (r, s) => { assert.strictEqual(r, false); assert.strictEqual(s.stuck, 1); }],
  ['deleting a configurable sandbox property', { loose: 1 }, 'delete loose',
   (r, s) => { assert.strictEqual(r, true); assert.strictEqual('loose' in s, false); }],
  ['gap: delete through globalThis does not reach the sandbox', { kept: 1 }, 'delete globalThis.kept',
   (r, s) => { assert.strictEqual(r, true); assert.strictEqual(s.kept, 1); }],
  ['the largest array index is read and written', { [largestIndex]: 'top' },
   `[globalThis[${largestIndex}], globalThis[${largestIndex}] = 'new'][0]`,
   (r, s) => { assert.strictEqual(r, 'top'); assert.strictEqual(s[largestIndex], 'new'); }],
  ['small indexes too', { 0: 'zero' }, 'globalThis[1] = globalThis[0]',
   (r, s) => assert.strictEqual(s[1], 'zero')],
  ['defineProperty on the global mirrors onto the sandbox', {},
   "Object.defineProperty(globalThis, 'd', { value: 7, writable: true, configurable: true }); d",
   (r, s) => {
     assert.strictEqual(r, 7);
     const desc = Object.getOwnPropertyDescriptor(s, 'd');
     assert.strictEqual(desc.value, 7);
     assert.strictEqual(desc.enumerable, false);
   }],
  ['gap: a read-only property defined on globalThis stays on the global', {},
   "Object.defineProperty(globalThis, 'ro2', { value: 7 }); ro2",
   (r, s) => { assert.strictEqual(r, 7); assert.strictEqual('ro2' in s, false); }],
  ['accessors are mirrored as accessors', {},
   "Object.defineProperty(globalThis, 'acc', { get() { return 9; }, configurable: true }); acc",
   (r, s) => { assert.strictEqual(r, 9); assert.strictEqual(typeof Object.getOwnPropertyDescriptor(s, 'acc').get, 'function'); }],
  ["gap: the global's own descriptors do not show the sandbox's", { ro: 1 },
   "[Object.getOwnPropertyDescriptor(globalThis, 'ro'), 'ro' in globalThis]",
   (r) => assert.deepStrictEqual([...r], [undefined, true])],
  ['let and const persist between runs', {}, 'let kept = 1; const fixed2 = 2;',
   (r, s, context) => assert.strictEqual(vm.runInContext('kept + fixed2', context), 3)],
  ['a completion value of this is the global', {}, 'this',
   (r, s, context) => assert.strictEqual(r, vm.runInContext('globalThis', context))],
  ['gap: top-level this is not globalThis', {}, 'this === globalThis',
   (r) => assert.strictEqual(r, false)],
  ['gap: Object.keys(globalThis) does not list the sandbox', { listed: 1 }, 'Object.keys(globalThis)',
   (r) => assert.strictEqual([...r].includes('listed'), false)],
  ['eval and new Function see the sandbox', { base: 40 }, 'eval("base + 1") + new Function("return base")()',
   (r) => assert.strictEqual(r, 81)],
];

for (const [what, sandbox, code, check] of probes) {
  const context = vm.createContext(sandbox);
  let result;
  try {
    result = vm.runInContext(code, context);
    check(result, sandbox, context);
  } catch (error) {
    error.message = `${what}: ${error.message}`;
    throw error;
  }
}

// Outside changes are what the next run sees, also for declared names.
const context = vm.createContext({});
vm.runInContext('var counter = 1', context);
context.counter = 41;
assert.strictEqual(vm.runInContext('++counter', context), 42);
assert.strictEqual(context.counter, 42);

// Contexts are separate and one sandbox makes one context.
assert.strictEqual(vm.createContext(context), context);
const other = vm.createContext({});
vm.runInContext('Array.prototype.marked = true', other);
assert.strictEqual(vm.runInContext('[].marked', context), undefined);
assert.strictEqual([].marked, undefined);
assert.strictEqual(vm.isContext(context), true);
assert.strictEqual(vm.isContext({}), false);
assert.throws(() => vm.isContext(1), { code: 'ERR_INVALID_ARG_TYPE' });
assert.throws(() => vm.runInContext('1', {}), { code: 'ERR_INVALID_ARG_TYPE' });

// Code generation switches.
const noStrings = vm.createContext({}, { codeGeneration: { strings: false } });
assert.throws(() => vm.runInContext('eval("1")', noStrings), { name: 'EvalError' });
const noWasm = vm.createContext({}, { codeGeneration: { wasm: false } });
const emptyModule = 'new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0])';
assert.throws(() => vm.runInContext(`new WebAssembly.Module(${emptyModule})`, noWasm));
assert.strictEqual(typeof vm.runInNewContext(`new WebAssembly.Module(${emptyModule})`, {}), 'object');
assert.strictEqual(vm.runInNewContext('x * 2', { x: 21 }), 42);
console.log('sandbox globals done');
