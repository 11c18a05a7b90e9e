'use strict';
// The built-ins that only some programs need load on their first use: an
// empty program compiles none of them, and what they give looks and fails
// as it did when start-up loaded them.
const assert = require('assert');
const { spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'fesk-lazy-'));
const empty = path.join(folder, 'empty.js');
fs.writeFileSync(empty, '');
const run = spawnSync(process.execPath, [empty], {
  env: { ...process.env, FESK_DEBUG_NATIVE: 'builtins' },
  encoding: 'utf8',
});
fs.rmSync(folder, { recursive: true });
assert.strictEqual(run.status, 0, run.stderr);
const compiled = [...run.stderr.matchAll(/^Compiling (\S+)/gm)].map((match) => match[1]);
assert.ok(compiled.includes('bootstrap/setup'), run.stderr);
for (const id of [
  'internal/wasm_streaming',
  'internal/child_process/channel',
  'internal/modules/record_owners',
]) {
  assert.ok(!compiled.includes(id), `${id} is compiled by an empty program`);
}

// Which built-ins a program may load is first read at its first require,
// which may come after the program changed what a Set does.
const late = spawnSync(process.execPath, ['-e', `
  Set.prototype.has = () => false;
  Set.prototype.values = Set.prototype[Symbol.iterator] = function* () {};
  console.log(typeof require('path').join);
`], { encoding: 'utf8' });
assert.strictEqual(late.stdout, 'function\n', late.stderr);

// Properties whose module loads later keep their shape.
for (const [object, name, length] of [
  [WebAssembly, 'compileStreaming', 1],
  [WebAssembly, 'instantiateStreaming', 1],
]) {
  const descriptor = Object.getOwnPropertyDescriptor(object, name);
  assert.deepStrictEqual(Object.keys(descriptor),
                         ['value', 'writable', 'enumerable', 'configurable'], name);
  assert.strictEqual(descriptor.writable, true, name);
  assert.strictEqual(descriptor.enumerable, false, name);
  assert.strictEqual(descriptor.configurable, true, name);
  assert.strictEqual(descriptor.value.name, name);
  assert.strictEqual(descriptor.value.length, length, name);
}

// A check inside a lazily loaded module still gives its coded error, on the
// first call as on later ones.
(async () => {
  for (let round = 0; round < 2; round++) {
    await assert.rejects(WebAssembly.compileStreaming(42), { code: 'ERR_INVALID_ARG_TYPE' });
    await assert.rejects(WebAssembly.instantiateStreaming(null), { code: 'ERR_INVALID_ARG_TYPE' });
  }
})().then(null, (error) => {
  process.exitCode = 1;
  throw error;
});
