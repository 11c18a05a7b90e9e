// @args --vm-modules
// @stdout module misuse done
// What vm's module classes refuse, each with its coded error and without
// harm to the module: calls in the wrong status, linkers that answer with
// the wrong thing, a failed link, a rejected code cache, a time limit, and
// arguments of the wrong type or receivers that are no modules.
import assert from 'assert';
import vm from 'vm';

const { Module, SourceTextModule, SyntheticModule } = vm;
const linked = async (text, options) => {
  const module = new SourceTextModule(text, options);
  await module.link(() => {});
  return module;
};

// [what, action (may be async), expected error]
const fresh = () => new SourceTextModule('export const x = 1;');
const cases = [
  ['namespace before link', () => fresh().namespace, { code: 'ERR_VM_MODULE_STATUS' }],
  ['error of a good module', () => fresh().error, { code: 'ERR_VM_MODULE_STATUS' }],
  ['evaluate before link', () => fresh().evaluate(), { code: 'ERR_VM_MODULE_STATUS' }],
  ['link twice', async () => { const m = await linked(''); await m.link(() => {}); },
   { code: 'ERR_VM_MODULE_ALREADY_LINKED' }],
  ['link while linking', () => { const m = new SourceTextModule('import "a";');
    m.link(() => new Promise(() => {})); return m.link(() => {}); },
   { code: 'ERR_VM_MODULE_STATUS' }],
  ['linker answers with no module', () => new SourceTextModule('import "a";').link(() => ({})),
   { code: 'ERR_VM_MODULE_NOT_MODULE' }],
  ['linker answers with a module of another context',
   () => new SourceTextModule('import "a";')
     .link(() => new SourceTextModule('', { context: vm.createContext() })),
   { code: 'ERR_VM_MODULE_DIFFERENT_CONTEXT' }],
  ['cache made after evaluation', async () => {
    const m = await linked(''); await m.evaluate(); m.createCachedData(); },
   { code: 'ERR_VM_MODULE_CANNOT_CREATE_CACHED_DATA' }],
  ['cache for other source', () => new SourceTextModule('export const y = 2;', {
    cachedData: new SourceTextModule('export const x = 1;').createCachedData() }),
   { code: 'ERR_VM_MODULE_CACHED_DATA_REJECTED' }],
  ['endless module under a limit', async () => (await linked('for (;;) {}')).evaluate({ timeout: 5 }),
   { code: 'ERR_SCRIPT_TIMED_OUT' }],
  ['setExport before link', () => new SyntheticModule(['a'], () => {}).setExport('a', 1),
   { code: 'ERR_VM_MODULE_STATUS' }],
  ['setExport of a name not exported', async () => {
    const m = new SyntheticModule(['a'], () => {}); await m.link(() => {}); m.setExport('b', 1); },
   { name: 'ReferenceError' }],
  ['the base class', () => new Module(), { name: 'TypeError', message: 'Module is not a constructor' }],
  ['a status of no module', () => Reflect.get(Module.prototype, 'status', {}),
   { code: 'ERR_INVALID_THIS' }],
  ['createCachedData of a synthetic module',
   () => SourceTextModule.prototype.createCachedData.call(new SyntheticModule([], () => {})),
   { code: 'ERR_INVALID_THIS' }],
  ['setExport of a source-text module',
   () => SyntheticModule.prototype.setExport.call(fresh(), 'x', 1), { code: 'ERR_INVALID_THIS' }],
  ['source that is no string', () => new SourceTextModule(1), { code: 'ERR_INVALID_ARG_TYPE' }],
  ['a context that is no context', () => new SourceTextModule('', { context: {} }),
   { code: 'ERR_INVALID_ARG_TYPE' }],
  ['an identifier that is no string', () => new SyntheticModule([], () => {}, { identifier: 1 }),
   { code: 'ERR_INVALID_ARG_TYPE' }],
  ['cachedData that is no view', () => new SourceTextModule('', { cachedData: 'abc' }),
   { code: 'ERR_INVALID_ARG_TYPE' }],
  ['a line offset out of range', () => new SourceTextModule('', { lineOffset: 2 ** 31 }),
   { code: 'ERR_OUT_OF_RANGE' }],
  ['a linker that is no function', () => fresh().link({}), { code: 'ERR_INVALID_ARG_TYPE' }],
  ['a timeout of 0', async () => (await linked('')).evaluate({ timeout: 0 }),
   { code: 'ERR_OUT_OF_RANGE' }],
  ['breakOnSigint that is no boolean', async () => (await linked('')).evaluate({ breakOnSigint: 1 }),
   { code: 'ERR_INVALID_ARG_TYPE' }],
  ['export names with a proxy', () => new SyntheticModule(new Proxy(['a'], {}), () => {}),
   { code: 'ERR_INVALID_ARG_TYPE' }],
  ['export names twice', () => new SyntheticModule(['a', 'b', 'a'], () => {}),
   { code: 'ERR_INVALID_ARG_VALUE', message: /exportNames\[2\]/ }],
  ['an export name that is no string', () => new SyntheticModule(['a', 1], () => {}),
   { code: 'ERR_INVALID_ARG_TYPE' }],
];
for (const [what, action, expected] of cases) {
  let outcome;
  try {
    outcome = action();
  } catch (error) {
    assert.throws(() => { throw error; }, expected, what);
    continue;
  }
  await assert.rejects(Promise.resolve(outcome).then(() => assert.fail(`${what}: no error`)),
                       expected, what);
}

// A linker that fails leaves the module errored with its error, and its
// evaluation answers with that error.
const broken = new SourceTextModule('import "a";');
const why = new Error('no such module');
await assert.rejects(broken.link(() => { throw why; }), (error) => error === why);
assert.strictEqual(broken.status, 'errored');
assert.strictEqual(broken.error, why);
await assert.rejects(broken.evaluate(), (error) => error === why);
// Linking to it then fails with the link-failure error, its cause named.
await assert.rejects(new SourceTextModule('import "b";').link(() => broken),
                     (error) => error.code === 'ERR_VM_MODULE_LINK_FAILURE' &&
                                error.message.includes("'b'") && error.cause === why);

// A module whose code throws is errored with what it threw.
const thrower = await linked('throw new RangeError("at run time");');
await assert.rejects(thrower.evaluate(), RangeError);
assert.strictEqual(thrower.status, 'errored');
assert.strictEqual(thrower.error.message, 'at run time');
await assert.rejects(thrower.evaluate(), RangeError);

console.log('module misuse done');
