// Both roads of registration, and module file names: the exported
// initialiser keeps the exports it was given, a descriptor's init function
// replaces them; require() and process.dlopen load the same way; a '%' in
// the file's name reaches the add-on escaped in its URL.
'use strict';
const assert = require('assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const dir = process.env.FESK_TEST_ADDONS;

const basic = require(`${dir}/basic.addon`);
assert.strictEqual(typeof basic.hello, 'function');
assert.strictEqual(basic.fileName(), `file://${dir}/basic.addon`);

const registered = require(`${dir}/registered.addon`);
assert.deepStrictEqual(registered, { road: 'descriptor', fileName: `file://${dir}/registered.addon` });

// process.dlopen with a module object of one's own: exports kept in place.
const own = { exports: { before: true }, filename: `${dir}/basic.addon` };
process.dlopen(own, `${dir}/basic.addon`);
assert.strictEqual(own.exports.before, true);
assert.strictEqual(own.exports.hello(), 'hello from C');

// A package whose "main" is an add-on.
const root = fs.mkdtempSync(path.join(os.tmpdir(), 'fesk-addon-'));
const pkg = path.join(root, 'fesk_modules', 'native');
fs.mkdirSync(pkg, { recursive: true });
fs.copyFileSync(`${dir}/basic.addon`, path.join(pkg, 'native.addon'));
fs.writeFileSync(path.join(pkg, 'package.json'), '{"main": "native.addon"}');
fs.writeFileSync(path.join(root, 'main.js'), "module.exports = require('native').fileName();");
assert.strictEqual(require(path.join(root, 'main.js')), `file://${pkg}/native.addon`);

// A '%' in the name is escaped in the URL the add-on reads.
const odd = path.join(root, '100%.addon');
fs.copyFileSync(`${dir}/basic.addon`, odd);
assert.strictEqual(require(odd).fileName(), `file://${root}/100%25.addon`);
fs.rmSync(root, { recursive: true });
