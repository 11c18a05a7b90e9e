// @stdout runs done
'use strict';
// Running compiled scripts: time limits (the error names the limit, covers a
// sandbox's own promise jobs, and leaves the process able to run more
// script), the source line put in front of an error's stack once with
// displayErrors and never for a timeout, file names and offsets, and the
// argument checks.
const assert = require('assert');
const vm = require('vm');

for (const limit of [10, 25]) {
  assert.throws(() => vm.runInNewContext('while (true) {}', {}, { timeout: limit }),
                (e) => e.code === 'ERR_SCRIPT_TIMED_OUT' && e.message.includes(`${limit}ms`) &&
                       !e.stack.includes('while (true)'));
}
// The script's own catch does not see the end of its time.
const sandbox = { caught: false };
assert.throws(() => vm.runInNewContext('try { for (;;) {} } catch (e) { caught = true }', sandbox,
                                       { timeout: 10 }), { code: 'ERR_SCRIPT_TIMED_OUT' });
assert.strictEqual(sandbox.caught, false);
// Endless promise jobs of a sandbox with its own queue are under the limit too.
const looping = vm.createContext({}, { microtaskMode: 'afterEvaluate' });
assert.throws(() => vm.runInContext('(function again() { Promise.resolve().then(again); })()',
                                    looping, { timeout: 20 }), { code: 'ERR_SCRIPT_TIMED_OUT' });
assert.strictEqual(vm.runInThisContext('1 + 1', { timeout: 1000 }), 2);

// The one-call forms compile for the sandbox they run in (once), yet parse
// here: a syntax error is this context's SyntaxError, and scripts run in a
// sandbox still see its globals, land their own there and keep their lines.
for (const run of [(code, opts) => vm.runInNewContext(code, { base: 40 }, opts),
                   (code, opts) => vm.runInContext(code, vm.createContext({ base: 40 }), opts)]) {
  assert.throws(() => run('a b', 'once.js'),
                (e) => e instanceof SyntaxError && e.stack.startsWith('once.js:1\n'));
  assert.strictEqual(run('var two = 2; base + two'), 42);
  assert.throws(() => run('\nthrow new Error("x")', { filename: 'lines.js', lineOffset: 3 }),
                (e) => e.stack.startsWith('lines.js:5\n'));
  assert.strictEqual(run('globalThis.base', { breakOnFirstLine: true }), 40);
}
const shared = vm.createContext({});
vm.runInContext('var kept = 1; function twice(x) { return 2 * x; }', shared);
assert.strictEqual(shared.kept, 1);
assert.strictEqual(vm.runInContext('twice(kept)', shared), 2);

// displayErrors: the offending line in front of the stack, once.
const script = new vm.Script('\n  throw new Error("inside")', { filename: 'thrower.js', lineOffset: 10 });
for (let run = 0; run < 2; run++) {
  assert.throws(() => script.runInThisContext(), (e) => {
    assert.match(e.stack, /^thrower\.js:12\n {2}throw new Error\("inside"\)\n/);
    assert.strictEqual(e.stack.split('thrower.js:12\n').length, 2);
    return true;
  });
}
assert.throws(() => script.runInThisContext({ displayErrors: false }),
              (e) => /^Error: inside\n {4}at thrower\.js:12/.test(e.stack));
// A syntax error names the file and line.
assert.throws(() => new vm.Script('a b', { filename: 'bad.js' }),
              (e) => e instanceof SyntaxError && e.stack.startsWith('bad.js:1\n'));

// Results and contexts.
const context = vm.createContext({ n: 2 });
const square = new vm.Script('n * n');
assert.strictEqual(square.runInContext(context), 4);
context.n = 5;
assert.strictEqual(square.runInContext(context), 25);
assert.strictEqual(square.runInNewContext({ n: 3 }), 9);
globalThis.n = 7;
assert.strictEqual(square.runInThisContext(), 49);
delete globalThis.n;
assert.strictEqual(vm.runInThisContext('var ranHere = 1; typeof ranHere'), 'number');
assert.strictEqual(globalThis.ranHere, 1);

// Argument checks: [call, code]
for (const [call, code] of [
  [() => new vm.Script('1', { filename: 1 }), 'ERR_INVALID_ARG_TYPE'],
  [() => new vm.Script('1', { lineOffset: 1.5 }), 'ERR_OUT_OF_RANGE'],
  [() => new vm.Script('1', { cachedData: 'bytes' }), 'ERR_INVALID_ARG_TYPE'],
  [() => new vm.Script('1', { produceCachedData: 1 }), 'ERR_INVALID_ARG_TYPE'],
  [() => square.runInThisContext({ timeout: 0 }), 'ERR_OUT_OF_RANGE'],
  [() => square.runInThisContext({ timeout: -1 }), 'ERR_OUT_OF_RANGE'],
  [() => square.runInThisContext({ breakOnSigint: 'yes' }), 'ERR_INVALID_ARG_TYPE'],
  [() => square.runInThisContext({ breakOnFirstLine: 1 }), 'ERR_INVALID_ARG_TYPE'],
  [() => vm.runInNewContext('1', {}, { breakOnFirstLine: 'yes' }), 'ERR_INVALID_ARG_TYPE'],
  [() => square.runInContext({}), 'ERR_INVALID_ARG_TYPE'],
  [() => vm.createContext(1), 'ERR_INVALID_ARG_TYPE'],
  [() => vm.createContext({}, { microtaskMode: 'later' }), 'ERR_INVALID_ARG_VALUE'],
  [() => vm.createContext({}, { codeGeneration: { wasm: 1 } }), 'ERR_INVALID_ARG_TYPE'],
  [() => vm.measureMemory({ mode: 'all' }), 'ERR_INVALID_ARG_VALUE'],
  [() => vm.Script.prototype.runInThisContext.call({}), undefined],
]) {
  assert.throws(call, code === undefined ? TypeError : { code });
}
// Memory figures: the standard shapes.
Promise.all([vm.measureMemory(), vm.measureMemory({ mode: 'detailed', execution: 'eager' })])
  .then(([summary, detailed]) => {
    assert.ok(summary.total.jsMemoryEstimate > 0);
    assert.strictEqual(summary.total.jsMemoryRange.length, 2);
    assert.strictEqual('current' in summary, false);
    assert.ok(detailed.current.jsMemoryRange[1] >= detailed.current.jsMemoryRange[0]);
    assert.ok(Array.isArray(detailed.other));
    console.log('runs done');
  });
