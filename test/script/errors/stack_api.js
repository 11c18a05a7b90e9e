'use strict';
// What packages do with stacks at load time: Error.captureStackTrace with
// and without a function to leave out, a user's Error.prepareStackTrace
// getting call sites, and Error.stackTraceLimit.
const assert = require('assert');

const frames = (stack) => stack.split('\n').slice(1).map((line) => line.trim());
// The line of this file that starts with `text`, for the frames checked
// below: no line number is written down.
const sourceLines = require('fs').readFileSync(__filename, 'utf8').split('\n');
const lineOf = (text) => sourceLines.findIndex((line) => line.startsWith(text)) + 1;

// captureStackTrace leaves out the named function and everything above it.
function outer() { return middle(); }
function middle() { return inner(); }
function inner() {
  const withFn = {};
  Error.captureStackTrace(withFn, middle);
  const without = { name: 'Custom', message: 'text' };
  Error.captureStackTrace(without);
  return [withFn, without];
}
const [withFn, without] = outer();
// outer's frame is at its call of middle, on the line that defines it.
assert.match(withFn.stack,
             new RegExp(`^Error\n {4}at outer \\(.*stack_api\\.js:${lineOf('function outer(')}:`));
assert.match(without.stack, /^Custom: text\n {4}at inner \(/);
assert.ok(frames(without.stack).every((line) => !line.includes('internal/errors')));
assert.strictEqual(Object.getOwnPropertyDescriptor(without, 'stack').enumerable, false);
class TaggedError extends Error {
  constructor(message) {
    super(message);
    Error.captureStackTrace(this, TaggedError);
  }
}
const makeTagged = () => new TaggedError('tagged');
assert.match(makeTagged().stack, /^Error: tagged\n {4}at makeTagged \(/);
for (const bad of [undefined, null, 1, 'text']) {
  assert.throws(() => Error.captureStackTrace(bad), { code: 'ERR_INVALID_ARG_TYPE' });
}

// A user's preparer gets the error and its call sites, and its result is the
// stack; the usual way of taking the sites and putting the preparer back.
function sitesOf(make) {
  const saved = Error.prepareStackTrace;
  Error.prepareStackTrace = (error, sites) => sites;
  try {
    return make().stack;
  } finally {
    Error.prepareStackTrace = saved;
  }
}
function makeError() { return new Error('x'); }
const sites = sitesOf(makeError);
assert.ok(Array.isArray(sites));
const [first] = sites;
assert.deepStrictEqual(
  [first.getFileName(), first.getLineNumber(), first.getColumnNumber(), first.getFunctionName(),
   first.getTypeName(), first.getMethodName(), first.isNative(), first.isEval(),
   first.isConstructor(), first.isToplevel(), String(first)],
  [__filename, lineOf('function makeError('), 31, 'makeError', null, null, false, false, false,
   false, `makeError (${__filename}:${lineOf('function makeError(')}:31)`]);
const topLevel = sites.find((site) => site.getFunctionName() === null);
assert.ok(topLevel.isToplevel());
assert.strictEqual(String(topLevel), `${topLevel.getFileName()}:${topLevel.getLineNumber()}:` +
                                     `${topLevel.getColumnNumber()}`);
// A wasm frame's column is the same number in the text and through its
// call site, without the engine's wasm bit.
const trap = new WebAssembly.Instance(new WebAssembly.Module(new Uint8Array([
  0, 97, 115, 109, 1, 0, 0, 0, 1, 4, 1, 96, 0, 0, 3, 2, 1, 0, 7, 5, 1, 1, 102, 0, 0,
  10, 5, 1, 3, 0, 0, 11]))).exports.f;  // f() { unreachable }
const trapped = () => { try { trap(); } catch (error) { return error; } };
const [wasmSite] = sitesOf(trapped);
assert.ok(wasmSite.getColumnNumber() < 2 ** 31);
assert.ok(String(wasmSite).endsWith(`:${wasmSite.getLineNumber()}:${wasmSite.getColumnNumber()}`));
assert.ok(trapped().stack.split('\n')[1].endsWith(String(wasmSite)));
const [evalSite] = sitesOf(() => eval('new Error("e")'));
assert.ok(evalSite.isEval() && typeof evalSite.getEvalOrigin() === 'string');
const captured = {};
Error.prepareStackTrace = (error, callSites) => `${error === captured}:${callSites.length > 0}`;
Error.captureStackTrace(captured);
Error.prepareStackTrace = undefined;
assert.strictEqual(captured.stack, 'true:true');
assert.match(new Error('plain again').stack, /^Error: plain again\n {4}at /);

// stackTraceLimit: 10 at start, any number, and no stack when not a number.
assert.strictEqual(Error.stackTraceLimit, 10);
function deep(n) { return n === 0 ? new Error('deep') : deep(n - 1); }
for (const [limit, count] of [[10, 10], [2, 2], [2.5, 2], [0, 0], [-1, 0], [NaN, 0]]) {
  Error.stackTraceLimit = limit;
  assert.strictEqual(frames(deep(20).stack).length, count, `limit ${limit}`);
}
Error.stackTraceLimit = Infinity;
assert.ok(frames(deep(20).stack).length > 21, 'every frame');
Error.stackTraceLimit = undefined;
assert.strictEqual(deep(3).stack, undefined);
Error.stackTraceLimit = 10;
