// @args --vm-modules
// @stdout source text modules done
// Source-text modules as a program builds a graph of them: a linker that
// answers late, a cycle, a graph run in a context of its own, the status at
// each step (dependencies included), the namespace's live bindings,
// import.meta and import() through the caller's callbacks, and a code cache
// taken back.
import assert from 'assert';
import vm from 'vm';

const context = vm.createContext({ log: [] });
const sources = {
  counter: 'export let count = 0; export function bump() { count++; log.push("bump"); }',
  left: 'import { right } from "right"; export const left = "L"; export const seeRight = () => right;',
  right: 'import { left } from "left"; export const right = "R"; log.push("right");',
};
const made = new Map();
const asked = [];
// Answers on a later turn, as a linker that reads files would.
async function linker(specifier, referrer, extra) {
  asked.push(`${referrer.identifier}->${specifier}`);
  assert.deepStrictEqual(Object.keys(extra.assert), []);
  await new Promise((resolve) => setImmediate(resolve));
  if (!made.has(specifier)) {
    made.set(specifier, new vm.SourceTextModule(sources[specifier],
                                                { identifier: specifier, context }));
  }
  return made.get(specifier);
}

const root = new vm.SourceTextModule(`
  import { count, bump } from 'counter';
  import { left, seeRight } from 'left';
  import 'counter';
  bump(); bump();
  log.push(count, left + seeRight(), import.meta.tag);
  export const answer = await Promise.resolve(count * 21);
`, { identifier: 'root', context, initializeImportMeta(meta, module) {
  assert.strictEqual(module, root);
  meta.tag = `meta of ${module.identifier}`;
} });
assert.strictEqual(root.status, 'unlinked');
assert.deepStrictEqual(root.dependencySpecifiers, ['counter', 'left']);
assert.ok(Object.isFrozen(root.dependencySpecifiers));
assert.strictEqual(root.context, context);

const linking = root.link(linker);
assert.strictEqual(root.status, 'linking');
await linking;
assert.deepStrictEqual(asked, ['root->counter', 'root->left', 'left->right', 'right->left']);
assert.deepStrictEqual([...made.values()].map((m) => `${m.identifier}:${m.status}`),
                       ['counter:linked', 'left:linked', 'right:linked']);
assert.strictEqual(root.status, 'linked');
assert.deepStrictEqual(Reflect.ownKeys(root.namespace), ['answer', Symbol.toStringTag]);

assert.strictEqual(await root.evaluate(), undefined);
assert.strictEqual(root.status, 'evaluated');
assert.deepStrictEqual([...made.values()].map((m) => m.status),
                       ['evaluated', 'evaluated', 'evaluated']);
assert.deepStrictEqual(context.log, ['right', 'bump', 'bump', 2, 'LR', 'meta of root']);
assert.strictEqual(root.namespace.answer, 42);
const { namespace: counter } = made.get('counter');
counter.bump();
assert.strictEqual(counter.count, 3);
// Evaluating again runs nothing again.
await root.evaluate();
await made.get('counter').evaluate();
assert.strictEqual(counter.count, 3);

// import() reaches the module's own callback, which may answer with a
// module (linked and evaluated here) or a namespace.
const importer = new vm.SourceTextModule(
  'export const both = Promise.all([import("dep"), import("ns")]);',
  { identifier: 'importer', async importModuleDynamically(specifier, referrer, extra) {
    assert.strictEqual(referrer, importer);
    assert.deepStrictEqual(Object.keys(extra.assert), []);
    if (specifier === 'ns') return root.namespace;
    const dep = new vm.SourceTextModule(`export default ${JSON.stringify(specifier)};`);
    await dep.link(() => {});
    await dep.evaluate();
    return dep;
  } });
await importer.link(() => {});
await importer.evaluate();
const [dep, ns] = await importer.namespace.both;
assert.strictEqual(dep.default, 'dep');
assert.strictEqual(ns, root.namespace);
// Without that callback import() rejects with a coded error.
const lone = new vm.SourceTextModule('export const tried = import("x");');
await lone.link(() => {});
await lone.evaluate();
await assert.rejects(lone.namespace.tried, { code: 'ERR_VM_DYNAMIC_IMPORT_CALLBACK_MISSING' });

// A code cache made before evaluation is taken for the same source and name.
const text = 'export const six = 2 * 3;';
const identifier = 'file:///six.mjs';
const cachedData = new vm.SourceTextModule(text, { identifier }).createCachedData();
assert.ok(Buffer.isBuffer(cachedData) && cachedData.length > 0);
const cached = new vm.SourceTextModule(text, { identifier, cachedData });
await cached.link(() => {});
await cached.evaluate();
assert.strictEqual(cached.namespace.six, 6);
assert.match(lone.identifier, /^vm:module\(\d+\)$/);

console.log('source text modules done');
