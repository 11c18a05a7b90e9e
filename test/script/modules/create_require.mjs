// @stdout create require done
// createRequire from an ES module: a require() that resolves as if it were
// the module in the named file (an absolute path, a file: URL string or
// object, or a folder ending in "/"), reached by import and by
// require('module'); anything else is refused with ERR_INVALID_ARG_VALUE.
import assert from 'assert';
import Module, { createRequire } from 'module';

const fixtures = new URL('./fixtures/', import.meta.url);
const folder = `${import.meta.dirname}/fixtures`;
assert.strictEqual(Module.createRequire, createRequire);

// [what names the file, request, what it must load]
for (const [from, request, check] of [
  [import.meta.url, './fixtures/plain', (m) => m.name === 'plain'],
  [import.meta.filename, './fixtures/data.json', (m) => m.answer === 42],
  [new URL('uses_packages.js', fixtures), 'dep', (m) => m === 'top-level dep'],
  [`${folder}/`, './plain.js', (m) => m.file === `${folder}/plain.js`],
  [fixtures, './folder', (m) => m === 'folder index'],
  [`${folder}/not/there/file.js`, '../../plain', (m) => m.name === 'plain'],
  [import.meta.url, 'path', (m) => typeof m.join === 'function'],
]) {
  const require = createRequire(from);
  assert.ok(check(require(request)), `${request} from ${from}`);
  assert.strictEqual(typeof require.resolve, 'function');
}
// The made require shares the loader's cache and resolves like it.
const require = createRequire(import.meta.url);
assert.strictEqual(require.resolve('./fixtures/plain'), `${folder}/plain.js`);
assert.strictEqual(require('./fixtures/plain'), require(`${folder}/plain.js`));
assert.throws(() => require('./fixtures/absent'), { code: 'MODULE_NOT_FOUND' });

for (const bad of ['relative.js', './x.js', '', 'http://host/x.js', 'file://host/x.js',
                   new URL('https://host/x.js'), { href: import.meta.url }, 1, undefined,
                   null]) {
  assert.throws(() => createRequire(bad), { code: 'ERR_INVALID_ARG_VALUE' }, String(bad));
}

console.log('create require done');
