// @stdout ok
// @args --expose-gc
'use strict';
// Cancelling streams by signal as programs do: a pipeline copying a file
// aborted half way (every stage destroyed, the promise rejected with an
// AbortError whose cause is the reason, the function stage's own signal
// aborted too); the signal option of the constructors; finished() with a
// signal; addAbortSignal; and a signal used for many streams holds none.
const assert = require('assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { Readable, Writable, Duplex, Transform, addAbortSignal, finished } = require('stream');
const promises = require('stream/promises');

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'fesk-abort-'));
process.on('exit', () => fs.rmSync(folder, { recursive: true, force: true }));

async function abortablePipeline() {
  const source = path.join(folder, 'source');
  fs.writeFileSync(source, Buffer.alloc(4 << 20, 'x'));
  const input = fs.createReadStream(source, { highWaterMark: 16 * 1024 });
  const output = fs.createWriteStream(path.join(folder, 'copy'));
  const controller = new AbortController();
  let copied = 0;
  let stageSignal;
  const slow = async function* (chunks, { signal }) {
    stageSignal = signal;
    for await (const chunk of chunks) {
      copied += chunk.length;
      if (copied >= 1 << 20) controller.abort('user');
      await new Promise((resolve) => setImmediate(resolve));
      yield chunk;
    }
  };
  await assert.rejects(promises.pipeline(input, slow, output, { signal: controller.signal }),
                       { name: 'AbortError', code: 'ABORT_ERR', cause: 'user' });
  assert.ok(copied < 4 << 20, 'the copy stopped early');
  assert.ok(input.destroyed && output.destroyed, 'both ends destroyed');
  assert.strictEqual(stageSignal.aborted, true);

  // A signal aborted before the pipeline starts rejects it too.
  const never = new Readable({ read() {} });
  await assert.rejects(promises.pipeline(never, new Writable({ write(c, e, cb) { cb(); } }),
                                         { signal: AbortSignal.abort() }), { name: 'AbortError' });
  assert.ok(never.destroyed);
  // A pipeline that completes leaves its function stages' signal aborted
  // (they may have handed it on) and the outer one untouched.
  const outer = new AbortController();
  let seen;
  await promises.pipeline(Readable.from(['a']), async function* (chunks, { signal }) {
    seen = signal;
    yield* chunks;
  }, new Writable({ write(c, e, cb) { cb(); } }), { signal: outer.signal });
  assert.strictEqual(seen.aborted, true);
  assert.strictEqual(outer.signal.aborted, false);
}

async function constructorsAndFinished() {
  // Each kind of stream takes `signal`; an abort destroys it with the error.
  for (const make of [
    (signal) => new Readable({ read() {}, signal }),
    (signal) => new Writable({ write(c, e, cb) { cb(); }, signal }),
    (signal) => new Duplex({ read() {}, write(c, e, cb) { cb(); }, signal }),
    (signal) => new Transform({ transform(c, e, cb) { cb(null, c); }, signal }),
  ]) {
    const controller = new AbortController();
    const stream = make(controller.signal);
    const failed = new Promise((resolve) => stream.on('error', resolve));
    controller.abort('stop');
    const error = await failed;
    assert.strictEqual(error.name, 'AbortError');
    assert.strictEqual(error.cause, 'stop');
    assert.ok(stream.destroyed);
  }
  const born = new Readable({ read() {}, signal: AbortSignal.abort() });
  await new Promise((resolve) => born.on('error', resolve));
  assert.throws(() => new Readable({ signal: 'no' }), { code: 'ERR_INVALID_ARG_TYPE' });
  assert.throws(() => new Writable({ signal: {} }), { code: 'ERR_INVALID_ARG_TYPE' });

  // finished() stops waiting on abort, leaving the stream as it was.
  const open = new Readable({ read() {} });
  const controller = new AbortController();
  const waiting = promises.finished(open, { signal: controller.signal });
  controller.abort();
  await assert.rejects(waiting, { name: 'AbortError' });
  assert.strictEqual(open.destroyed, false);
  assert.strictEqual(open.listenerCount('close') + open.listenerCount('end'), 0);
  finished(open, { signal: AbortSignal.abort('gone') }, (error) => {
    assert.strictEqual(error.cause, 'gone');
  });

  // addAbortSignal, and one signal shared by streams that end: each takes
  // its abort step away again, so the signal keeps none of them alive.
  const shared = new AbortController();
  const added = addAbortSignal(shared.signal, new Readable({ read() {} }));
  const ended = [];
  for (let i = 0; i < 3; i++) {
    const stream = Readable.from(['x'], { signal: shared.signal }).resume();
    ended.push(new WeakRef(stream));
    await promises.finished(stream);
  }
  await new Promise((resolve) => setImmediate(resolve));
  globalThis.gc();
  assert.deepStrictEqual(ended.map((ref) => ref.deref()), [undefined, undefined, undefined]);
  const failed = new Promise((resolve) => added.on('error', resolve));
  shared.abort();
  assert.strictEqual((await failed).name, 'AbortError');
  assert.throws(() => addAbortSignal({}, added), { code: 'ERR_INVALID_ARG_TYPE' });
  assert.throws(() => addAbortSignal(shared.signal, {}), { code: 'ERR_INVALID_ARG_TYPE' });
}

abortablePipeline().then(constructorsAndFinished).then(() => console.log('ok'));
