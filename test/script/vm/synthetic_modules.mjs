// @args --vm-modules
// @stdout SyntheticModule { status: 'linked', identifier: 'answers', context: undefined }
// @stdout synthetic modules done
// Synthetic modules: exports set before and during evaluation are what
// importers see, live; the callback runs once, with the module as `this`;
// a callback that throws leaves the module errored; a module of a context
// is only linked into that context's graph.
import assert from 'assert';
import vm from 'vm';

const calls = [];
const answers = new vm.SyntheticModule(['default', 'not an identifier', 'late'], function (...args) {
  calls.push([this, args.length]);
  this.setExport('late', 'set while evaluating');
}, { identifier: 'answers' });
assert.strictEqual(answers.status, 'unlinked');
await answers.link(() => assert.fail('a synthetic module has no requests'));
console.log(answers);
answers.setExport('default', 42);

const user = new vm.SourceTextModule(`
  import answer, { late, 'not an identifier' as odd } from 'answers';
  export const seen = [answer, late, odd];
  export const readLate = () => late;
`);
await user.link((specifier) => (specifier === 'answers' ? answers : undefined));
await user.evaluate();
assert.deepStrictEqual(user.namespace.seen, [42, 'set while evaluating', undefined]);
assert.deepStrictEqual(calls, [[answers, 0]]);
assert.strictEqual(answers.status, 'evaluated');

// Exports stay live after evaluation; the callback never runs again.
answers.setExport('late', 'changed');
assert.strictEqual(user.namespace.readLate(), 'changed');
assert.strictEqual(answers.namespace['not an identifier'], undefined);
await answers.evaluate();
assert.strictEqual(calls.length, 1);

// A callback that throws errs the module.
const failing = new vm.SyntheticModule([], () => { throw new TypeError('cannot fill'); });
await failing.link(() => {});
await assert.rejects(failing.evaluate(), { name: 'TypeError', message: 'cannot fill' });
assert.strictEqual(failing.status, 'errored');
assert.strictEqual(failing.error.message, 'cannot fill');

// In a context of its own, its values are seen by that context's modules.
const context = vm.createContext({ out: null });
const inner = new vm.SyntheticModule(['value'], function () { this.setExport('value', [1]); },
                                     { context });
const reader = new vm.SourceTextModule('import { value } from "v"; out = Array.isArray(value);',
                                       { context });
await reader.link(() => inner);
await reader.evaluate();
assert.strictEqual(context.out, true);

console.log('synthetic modules done');
