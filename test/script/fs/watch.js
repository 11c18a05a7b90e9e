// @stdout done
'use strict';
// fs.watch on a temporary tree: creates, changes and renames in the folder,
// recursive watching that follows a subfolder made after the watch started
// (and drops one that goes), names as buffers, the 'close' event, errors
// for a missing path and bad options; fs.promises.watch as an async
// iterator ended by the loop or by an AbortSignal; a watcher that is not persistent does not
// keep the program alive (the program ends with one still open).
const assert = require('assert');
const fs = require('fs');
const { tmpdir } = require('./fixtures/common');

const dir = tmpdir();

// Resolves with the first event that `wanted(eventType, filename)` accepts.
function next(watcher, wanted) {
  return new Promise((resolve) => {
    const listener = (eventType, filename) => {
      if (!wanted(eventType, filename)) return;
      watcher.removeListener('change', listener);
      resolve([eventType, filename]);
    };
    watcher.on('change', listener);
  });
}
const is = (type, name) => (eventType, filename) => eventType === type && `${filename}` === name;

async function flat() {
  const watcher = fs.watch(dir);
  let seen = next(watcher, is('rename', 'a.txt'));
  fs.writeFileSync(`${dir}/a.txt`, 'one');
  await seen;
  seen = next(watcher, is('change', 'a.txt'));
  fs.appendFileSync(`${dir}/a.txt`, 'two');
  await seen;
  seen = Promise.all([next(watcher, is('rename', 'a.txt')), next(watcher, is('rename', 'b.txt'))]);
  fs.renameSync(`${dir}/a.txt`, `${dir}/b.txt`);
  await seen;
  const closed = new Promise((resolve) => watcher.on('close', resolve));
  watcher.close();
  watcher.close();
  await closed;

  // Names as buffers, through the listener argument.
  const names = [];
  const raw = fs.watch(dir, 'buffer', (eventType, filename) => names.push(filename));
  seen = next(raw, is('rename', 'c.txt'));
  fs.writeFileSync(`${dir}/c.txt`, '');
  await seen;
  assert.ok(Buffer.isBuffer(names[0]));
  raw.close();
}

async function recursive() {
  fs.mkdirSync(`${dir}/tree/old`, { recursive: true });
  const watcher = fs.watch(`${dir}/tree`, { recursive: true });
  // A folder that was there when the watch started.
  let seen = next(watcher, is('rename', 'old/x'));
  fs.writeFileSync(`${dir}/tree/old/x`, '');
  await seen;
  // A folder made after it, and one made inside that.
  seen = next(watcher, is('rename', 'new'));
  fs.mkdirSync(`${dir}/tree/new`);
  await seen;
  seen = next(watcher, is('change', 'new/y'));
  fs.writeFileSync(`${dir}/tree/new/y`, 'data');
  await seen;
  seen = next(watcher, is('rename', 'new/deeper/z'));
  fs.mkdirSync(`${dir}/tree/new/deeper`);
  fs.writeFileSync(`${dir}/tree/new/deeper/z`, '');
  await seen;
  seen = next(watcher, is('rename', 'new/deeper/w'));
  fs.renameSync(`${dir}/tree/new/deeper/z`, `${dir}/tree/new/deeper/w`);
  await seen;
  // A folder that goes takes its watching with it; one made again under the
  // same name is watched afresh.
  seen = next(watcher, is('rename', 'old'));
  fs.rmSync(`${dir}/tree/old`, { recursive: true });
  await seen;
  fs.mkdirSync(`${dir}/tree/old`);
  seen = next(watcher, is('rename', 'old/again'));
  fs.writeFileSync(`${dir}/tree/old/again`, '');
  await seen;
  watcher.close();
}

async function promises() {
  const events = fs.promises.watch(dir);
  setTimeout(() => fs.writeFileSync(`${dir}/p.txt`, ''), 20);
  for await (const { eventType, filename } of events) {
    if (filename === 'p.txt') {
      assert.strictEqual(eventType, 'rename');
      break;  // the watcher closes
    }
  }
  await assert.rejects(fs.promises.watch(`${dir}/missing`).next(),
                       { code: 'ENOENT', syscall: 'watch' });

  // Ended by a signal: while waiting, and before it began.
  const controller = new AbortController();
  const watching = (async () => {
    for await (const event of fs.promises.watch(dir, { signal: controller.signal })) {
      if (event.filename === 'q.txt') controller.abort('enough');
    }
  })();
  setTimeout(() => fs.writeFileSync(`${dir}/q.txt`, ''), 20);
  await assert.rejects(watching, { name: 'AbortError', code: 'ABORT_ERR', cause: 'enough' });
  await assert.rejects(fs.promises.watch(dir, { signal: AbortSignal.abort() }).next(),
                       { name: 'AbortError' });
  // fs.watch closes its watcher when the signal aborts.
  const stopper = new AbortController();
  const watcher = fs.watch(dir, { signal: stopper.signal });
  const closed = new Promise((resolve) => watcher.on('close', resolve));
  stopper.abort();
  await closed;
}

async function errors() {
  assert.throws(() => fs.watch(`${dir}/missing`),
                { code: 'ENOENT', syscall: 'watch', path: `${dir}/missing`,
                  filename: `${dir}/missing`, message: /^ENOENT: .*, watch '/ });
  assert.throws(() => fs.watch(7), { code: 'ERR_INVALID_ARG_TYPE' });
  assert.throws(() => fs.watch(dir, { persistent: 'no' }), { code: 'ERR_INVALID_ARG_TYPE' });
  assert.throws(() => fs.watch(dir, { recursive: 1 }), { code: 'ERR_INVALID_ARG_TYPE' });
  assert.throws(() => fs.watch(dir, { encoding: 'nope' }), { code: 'ERR_INVALID_ARG_VALUE' });
  assert.throws(() => fs.watch(dir, {}, 'listener'), { code: 'ERR_INVALID_ARG_TYPE' });
  assert.throws(() => fs.watch(dir, { signal: {} }), { code: 'ERR_INVALID_ARG_TYPE' });
}

(async () => {
  await flat();
  await recursive();
  await promises();
  await errors();
  fs.watch(dir, { persistent: false });
  fs.watch(dir).unref();
  console.log('done');
})();
