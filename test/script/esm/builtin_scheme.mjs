// @stdout ok
// Built-in modules by the fesk: scheme: static and dynamic import,
// import.meta.resolve, require() and createRequire, a package's "imports"
// naming built-ins, and the error for a scheme id that names none.
import assert from 'assert';
import { createRequire } from 'fesk:module';
import { readFile } from 'fesk:fs/promises';
import fs, { readFileSync } from 'fesk:fs';
import * as bare from 'fs';
import process from 'fesk:process';

const source = await readFile(import.meta.filename, 'utf8');
assert.ok(source.includes('fesk:fs/promises'));
assert.strictEqual(fs, bare.default, 'one module by either name');
assert.strictEqual(readFileSync, bare.readFileSync);
assert.strictEqual(process, globalThis.process);
assert.strictEqual(Object.prototype.toString.call(process), '[object process]');
assert.strictEqual((await import('fesk:path')).default, (await import('path')).default);
assert.strictEqual(import.meta.resolve('fesk:url'), 'fesk:url');
assert.strictEqual(import.meta.resolve('url'), 'fesk:url');

const require = createRequire(import.meta.url);
assert.strictEqual(require('fesk:fs'), fs);
assert.strictEqual(require('process'), process);
assert.strictEqual(require.resolve('fesk:os'), 'fesk:os');

// Names that are no built-in: fesk's own internals included.
for (const id of ['fesk:no_such_module', 'fesk:internal/errors', 'fesk:', 'fesk:fs/']) {
  assert.throws(() => require(id), { code: 'ERR_UNKNOWN_BUILTIN_MODULE' }, id);
  await assert.rejects(import(id), { code: 'ERR_UNKNOWN_BUILTIN_MODULE' }, id);
}

const viaRequire = require('./fixtures/builtin_imports/required.cjs');
assert.strictEqual(viaRequire.fs, fs);
assert.strictEqual(viaRequire.path, require('path'));
const viaImport = await import('./fixtures/builtin_imports/imported.mjs');
assert.strictEqual(viaImport.fs, fs);
assert.strictEqual(viaImport.path, require('path'));
assert.strictEqual(viaImport.resolved, 'fesk:fs');
const inPackage = createRequire(new URL('./fixtures/builtin_imports/x.cjs', import.meta.url));
assert.throws(() => inPackage('#missing'), { code: 'ERR_UNKNOWN_BUILTIN_MODULE' });
console.log('ok');
