'use strict';
// @stdout ok
// import() from CommonJS code resolves from the requiring file, from code
// run with --eval from the working folder, and require() of an ES module
// stays refused.
const assert = require('assert');
const { spawnSync } = require('child_process');
const path = require('path');

assert.throws(() => require('./fixtures/esm_dep.mjs'), { code: 'ERR_REQUIRE_ESM' });

const evalRun = spawnSync(process.execPath, [
  '-e', "import('./fixtures/esm_dep.mjs').then((ns) => console.log(ns.fromEsm, ns.default()))",
], { cwd: __dirname, encoding: 'utf8' });
assert.strictEqual(evalRun.stderr, '');
assert.strictEqual(evalRun.stdout, 'esm value hi\n');

(async () => {
  const ns = await import('./fixtures/esm_dep.mjs');
  assert.strictEqual(ns.fromEsm, 'esm value');
  const again = await import(path.join(__dirname, 'fixtures', 'esm_dep.mjs'));
  assert.strictEqual(again, ns);
  const fs = await import('fs');
  assert.strictEqual(fs.default, require('fs'));
  await assert.rejects(import('./fixtures/nowhere.mjs'),
                       { code: 'ERR_MODULE_NOT_FOUND', message: /nowhere\.mjs/ });
  console.log('ok');
})();
