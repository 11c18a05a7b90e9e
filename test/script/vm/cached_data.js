// @stdout cached data done
'use strict';
// Code caches: produced on request, taken for the same source, refused for
// any other (and then none is produced), copied from the caller's bytes
// before use; compileFunction with parameters, extension objects, a parsing
// context and its own caches.
const assert = require('assert');
const vm = require('vm');

const source = 'const doubled = [1, 2, 3].map((x) => x * 2); doubled.join()';
const made = new vm.Script(source, { filename: 'cached.js', produceCachedData: true });
assert.strictEqual(made.cachedDataProduced, true);
assert.ok(Buffer.isBuffer(made.cachedData) && made.cachedData.length > 0);
assert.strictEqual('cachedDataRejected' in made, false);

const taken = new vm.Script(source, { filename: 'cached.js', cachedData: made.cachedData });
assert.strictEqual(taken.cachedDataRejected, false);
assert.strictEqual(taken.runInNewContext({}), '2,4,6');

// [what, source, options]: each must be refused and then produce nothing.
for (const [what, text, options] of [
  ['other source', 'typeof 1', {}],
  ['other file name', source, { filename: 'other.js' }],
  ['other line offset', source, { filename: 'cached.js', lineOffset: 3 }],
  ['a damaged cache', source, { filename: 'cached.js', corrupt: true }],
]) {
  let bytes = made.cachedData;
  if (options.corrupt) {
    bytes = Buffer.from(bytes);
    bytes[bytes.length >> 1] ^= 0xff;
  }
  const script = new vm.Script(text, { filename: options.filename, lineOffset: options.lineOffset,
                                       cachedData: bytes, produceCachedData: true });
  assert.strictEqual(script.cachedDataRejected, true, what);
  assert.strictEqual(script.cachedDataProduced, undefined, what);
  assert.strictEqual(script.cachedData, undefined, what);
  script.runInNewContext({});
}
// A cache in a DataView or another typed array, and a cache whose bytes
// change after the constructor returned.
const copy = new Uint8Array(made.cachedData);
const view = new DataView(copy.buffer);
assert.strictEqual(new vm.Script(source, { filename: 'cached.js', cachedData: view })
  .cachedDataRejected, false);
const later = new vm.Script(source, { filename: 'cached.js', cachedData: copy });
copy.fill(0);
assert.strictEqual(later.cachedDataRejected, false);
assert.strictEqual(later.runInNewContext({}), '2,4,6');
// createCachedData after the fact, also after runs.
const script = new vm.Script('40 + 2', { filename: 'late.js' });
script.runInThisContext();
const late = script.createCachedData();
assert.ok(Buffer.isBuffer(late) && late.length > 0);
assert.strictEqual(new vm.Script('40 + 2', { filename: 'late.js', cachedData: late })
  .cachedDataRejected, false);

// compileFunction: parameters, extensions (the last one innermost), the
// sandbox of a parsing context, caches.
const outer = { scale: 10, shadow: 'outer' };
const inner = { shadow: 'inner' };
const context = vm.createContext({ offset: 5 });
const fn = vm.compileFunction('return [a * scale + b + offset, shadow]', ['a', 'b'],
                              { parsingContext: context, contextExtensions: [outer, inner],
                                produceCachedData: true, filename: 'fn.js' });
assert.deepStrictEqual([...fn(4, 2)], [47, 'inner']);
outer.scale = 100;
assert.strictEqual(fn(1, 0)[0], 105);
assert.strictEqual(fn.cachedDataProduced, true);
assert.ok(fn.cachedData.length > 0);
const again = vm.compileFunction('return [a * scale + b + offset, shadow]', ['a', 'b'],
                                 { parsingContext: context, contextExtensions: [outer, inner],
                                   cachedData: fn.cachedData, filename: 'fn.js' });
assert.deepStrictEqual([...again(1, 1)], [106, 'inner']);
assert.strictEqual(vm.compileFunction('return 7')(), 7);
assert.strictEqual(vm.compileFunction('return arguments.length', undefined)(1, 2), 2);
assert.throws(() => vm.compileFunction('}); (function () {'), SyntaxError);
assert.throws(() => vm.compileFunction('return 1', ['a-b']), SyntaxError);
for (const [args, code] of [
  [[1], 'ERR_INVALID_ARG_TYPE'],
  [['', 'a'], 'ERR_INVALID_ARG_TYPE'],
  [['', [1]], 'ERR_INVALID_ARG_TYPE'],
  [['', new Proxy(['a'], {})], 'ERR_INVALID_ARG_TYPE'],
  [['', [], { contextExtensions: [1] }], 'ERR_INVALID_ARG_TYPE'],
  [['', [], { parsingContext: {} }], 'ERR_INVALID_ARG_TYPE'],
]) {
  assert.throws(() => vm.compileFunction(...args), { code });
}
// An element getter that throws ends the compilation with its error.
const params = ['a'];
Object.defineProperty(params, 0, { get() { throw new Error('element'); } });
assert.throws(() => vm.compileFunction('', params), /element/);
console.log('cached data done');
