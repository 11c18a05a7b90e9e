// @stdout ok
'use strict';
// A callback request is an async resource of its own: async hooks see its
// init (type FSREQCALLBACK, triggered by the code that made the call),
// before, after and destroy in that order, and inside the callback it is the
// execution resource with its id. AsyncLocalStorage's store follows each of
// several interleaved open/read/close chains into every callback, with a
// callback's error and a read's bytes delivered as before.
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const os = require('os');
const { AsyncLocalStorage, createHook, executionAsyncId, executionAsyncResource } =
  require('async_hooks');

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'fesk-fs-async-'));
const files = [];
for (let i = 0; i < 4; i++) {
  files.push(path.join(dir, `f${i}`));
  fs.writeFileSync(files[i], 'x'.repeat(100 * (i + 1)));
}

const events = [];
const resources = new Map();
const hook = createHook({
  init(id, type, trigger, resource) {
    if (type !== 'FSREQCALLBACK') return;
    events.push(['init', id]);
    resources.set(id, { trigger, resource });
  },
  before(id) { if (resources.has(id)) events.push(['before', id]); },
  after(id) { if (resources.has(id)) events.push(['after', id]); },
  destroy(id) { if (resources.has(id)) events.push(['destroy', id]); },
}).enable();

const caller = executionAsyncId();
fs.open(files[0], 'r', (error, fd) => {
  assert.ifError(error);
  const id = executionAsyncId();
  const entry = resources.get(id);
  assert.ok(entry, 'the callback runs as its request');
  assert.strictEqual(entry.trigger, caller);
  assert.strictEqual(executionAsyncResource(), entry.resource);
  fs.closeSync(fd);
  setImmediate(() => {
    hook.disable();
    const mine = events.filter((e) => e[1] === id).map((e) => e[0]);
    assert.deepStrictEqual(mine, ['init', 'before', 'after', 'destroy']);
    chains();
  });
});

function chains() {
  const als = new AsyncLocalStorage();
  let running = 0;
  const seen = [];
  const read = (name, file) => als.run(name, () => {
    running++;
    const buffer = new Uint8Array(64);
    let total = 0;
    fs.open(file, 'r', (error, fd) => {
      assert.ifError(error);
      assert.strictEqual(als.getStore(), name);
      const step = () => fs.read(fd, buffer, 0, buffer.length, null, (error, n, same) => {
        assert.ifError(error);
        assert.strictEqual(als.getStore(), name);
        assert.strictEqual(same, buffer);
        if (n > 0) {
          total += n;
          return step();
        }
        fs.close(fd, (error) => {
          assert.strictEqual(error, null);
          assert.strictEqual(als.getStore(), name);
          seen.push([name, total]);
          if (--running === 0) missing();
        });
      });
      step();
    });
  });
  files.forEach((file, i) => read(`chain ${i}`, file));

  function missing() {
    assert.deepStrictEqual(seen.sort(), files.map((_, i) => [`chain ${i}`, 100 * (i + 1)]));
    als.run('missing', () => fs.open(path.join(dir, 'none'), 'r', (error, fd) => {
      assert.strictEqual(als.getStore(), 'missing');
      assert.strictEqual(error.code, 'ENOENT');
      assert.strictEqual(error.syscall, 'open');
      assert.strictEqual(fd, undefined);
      fs.rmSync(dir, { recursive: true });
      console.log('ok');
    }));
  }
}
