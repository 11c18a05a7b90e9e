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
  'internal/console/output',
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

// The console's methods load their work on the first call: a trace made by
// that first call still starts at its caller.
const traced = spawnSync(process.execPath, ['-e', `
  function caller() { console.trace('first %s', 'call'); }
  caller();
`], { encoding: 'utf8' });
assert.match(traced.stderr, /^Trace: first call\n    at caller \(/, traced.stderr);

// Properties whose module loads later keep their shape.
const consoleDescriptor = Object.getOwnPropertyDescriptor(globalThis, 'console');
assert.strictEqual(consoleDescriptor.writable && !consoleDescriptor.enumerable, true);
assert.strictEqual(console.info, console.log);
assert.strictEqual(console.warn, console.error);
assert.strictEqual(console.groupCollapsed, console.group);
for (const [object, name, length, enumerable] of [
  [WebAssembly, 'compileStreaming', 1, false],
  [WebAssembly, 'instantiateStreaming', 1, false],
  [console, 'log', 0, true],
  [console, 'dir', 2, true],
  [console, 'assert', 1, true],
  [console, 'count', 0, true],
  [console, 'timeLog', 0, true],
  [console, 'table', 2, true],
]) {
  const descriptor = Object.getOwnPropertyDescriptor(object, name);
  assert.deepStrictEqual(Object.keys(descriptor),
                         ['value', 'writable', 'enumerable', 'configurable'], name);
  assert.strictEqual(descriptor.writable, true, name);
  assert.strictEqual(descriptor.enumerable, enumerable, name);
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
