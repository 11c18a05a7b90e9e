// @stdout ok
// Every kind of specifier an ES module meets: relative and absolute paths,
// file: URLs, packages through "exports" (the "import" condition) and
// "imports", built-in modules, JSON and CommonJS modules, and import.meta.
import assert from 'assert';
import { join } from 'path';
import * as fsNamespace from 'fs';
import fsDefault, { readFileSync } from 'fs';
import { readFile } from 'fs/promises';
import { flavour, inner } from './fixtures/fesk_modules/pkg/lib/index.mjs';
import { meta, imported } from './fixtures/meta.mjs';
import config from './fixtures/fesk_modules/pkg/lib/data.json';
import helperDefault, { helper, value, renamed } from './fixtures/commonjs_object.cjs';

assert.strictEqual(typeof join, 'function');
assert.strictEqual(fsNamespace.default, fsDefault);
assert.strictEqual(readFileSync, fsDefault.readFileSync);
assert.strictEqual(typeof readFile, 'function');
assert.strictEqual(flavour, 'import');
assert.strictEqual(inner, 'inner');
assert.deepStrictEqual(config, { answer: 42 });

// CommonJS: module.exports is the default; plain keys are named exports.
assert.strictEqual(helper(), 'helped');
assert.strictEqual(value, 7);
assert.strictEqual(renamed, 14);
assert.strictEqual(helperDefault.helper, helper);

// Packages as another package's importers see them.
const app = await import('./fixtures/app.mjs');
assert.deepStrictEqual(
  { ...app.report },
  { flavour: 'import', feature: true, answer: 42, greet: 'hello you', count: 3, defined: 'yes',
    plainKeys: 'count,defined,greet,hidden,notDetected', required: 'require' });

// import.meta of a file module.
const here = new URL('./fixtures/meta.mjs', import.meta.url);
assert.strictEqual(meta.url, here.href);
assert.strictEqual(meta.filename, here.pathname);
assert.strictEqual(meta.dirname, here.pathname.slice(0, here.pathname.lastIndexOf('/')));
assert.strictEqual(meta.resolve('./esm_dep.mjs'), new URL('./fixtures/esm_dep.mjs', import.meta.url).href);
assert.strictEqual(meta.resolve('fs'), 'fesk:fs');
assert.strictEqual(imported.fromEsm, 'esm value');

// The same file by absolute path and by file: URL is one module.
const byPath = await import(here.pathname);
const byUrl = await import(here.href);
assert.strictEqual(byPath, byUrl);
assert.strictEqual(byPath.meta, meta);
console.log('ok');
