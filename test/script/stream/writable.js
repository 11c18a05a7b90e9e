// @stdout ok
'use strict';
// Writable, duplex and transform streams: the order of callbacks and
// events, cork with _writev, _final before 'finish', writes after end or
// destruction, destroy(err) emitting 'error' then 'close' once, and
// duplex sides (allowHalfOpen, instanceof Writable).
const assert = require('assert');
const { Duplex, PassThrough, Readable, Transform, Writable, finished } = require('stream');
const { finished: finishedPromise } = require('stream/promises');

const tests = [];
const test = (name, fn) => tests.push([name, fn]);
const tick = () => new Promise((resolve) => setImmediate(resolve));

test('writes, write callbacks, _final and events in order', async () => {
  const log = [];
  const w = new Writable({
    write(chunk, encoding, cb) {
      log.push(`write ${chunk} ${encoding}`);
      setImmediate(cb);
    },
    final(cb) {
      log.push('final');
      setImmediate(cb);
    },
  });
  w.on('finish', () => log.push('finish'));
  w.on('close', () => log.push('close'));
  w.write('a', () => log.push('cb a'));
  w.write(new Uint8Array([98]), () => log.push('cb b'));
  w.end('c', () => log.push('end cb'));
  assert.strictEqual(w.writableEnded, true);
  assert.strictEqual(w.writableFinished, false);
  await new Promise((resolve) => w.on('close', resolve));
  // A write's callback runs after the next queued write has started.
  assert.deepStrictEqual(log, [
    'write a buffer', 'write b buffer', 'cb a', 'write c buffer', 'cb b', 'final', 'end cb',
    'finish', 'close',
  ]);
});

test('a synchronous write completes on a later tick, in its place in the tick queue', async () => {
  const { createHook, executionAsyncId } = require('async_hooks');
  const ticks = new Set();
  const hook = createHook({ init(id, type) { if (type === 'TickObject') ticks.add(id); } }).enable();
  const log = [];
  const w = new Writable({ write(chunk, encoding, cb) { log.push(`write ${chunk}`); cb(); } });
  w.on('finish', () => log.push('finish'));
  const shared = () => log.push('shared cb');
  let idOfA;
  // From a macrotask, so that the ticks run before the promise reactions.
  await new Promise((resolve) => setImmediate(() => {
    process.nextTick(() => log.push('tick before'));
    w.write('a', () => {
      idOfA = executionAsyncId();
      log.push('cb a');
    });
    process.nextTick(() => log.push('tick between'));
    // Writes with the same callback in one tick share one completion.
    w.write('b', shared);
    process.nextTick(() => log.push('tick after b'));
    w.write('c', shared);
    w.end(() => log.push('end cb'));
    Promise.resolve().then(() => log.push('promise'));
    log.push('sync');
    setImmediate(resolve);
  }));
  hook.disable();
  assert.deepStrictEqual(log, [
    'write a', 'write b', 'write c', 'sync', 'tick before', 'cb a', 'tick between',
    'shared cb', 'shared cb', 'end cb', 'finish', 'tick after b', 'promise',
  ]);
  assert.ok(ticks.has(idOfA), 'the completion runs as a tick of its own');
});

test('cork gathers writes for _writev; decodeStrings false keeps strings', async () => {
  const batches = [];
  const w = new Writable({
    decodeStrings: false,
    write(chunk, encoding, cb) { batches.push([[chunk, encoding]]); cb(); },
    writev(chunks, cb) { batches.push(chunks.map((c) => [c.chunk, c.encoding])); cb(); },
  });
  w.cork();
  w.write('one');
  w.write('two', 'latin1');
  assert.strictEqual(w.writableCorked, 1);
  assert.strictEqual(batches.length, 0);
  assert.deepStrictEqual(w.writableBuffer.map((entry) => entry.chunk), ['one', 'two']);
  w.uncork();
  w.write('three');
  await new Promise((resolve) => w.end(resolve));
  assert.deepStrictEqual(batches, [[['one', 'utf8'], ['two', 'latin1']], [['three', 'utf8']]]);
});

test('writes after end and after destroy fail with coded errors', async () => {
  for (const [spoil, code] of [
    [(w) => w.end(), 'ERR_STREAM_WRITE_AFTER_END'],
    [(w) => w.destroy(), 'ERR_STREAM_DESTROYED'],
  ]) {
    const w = new Writable({ write(c, e, cb) { cb(); } });
    const errors = [];
    w.on('error', (err) => errors.push(err.code));
    spoil(w);
    const cbError = await new Promise((resolve) => w.write('late', resolve));
    assert.strictEqual(cbError.code, code);
    await tick();
    assert.deepStrictEqual(errors, code === 'ERR_STREAM_WRITE_AFTER_END' ? [code] : []);
  }
  const w = new Writable({ write(c, e, cb) { cb(); } });
  assert.throws(() => w.write(null), { code: 'ERR_STREAM_NULL_VALUES' });
  assert.throws(() => w.write(42), { code: 'ERR_INVALID_ARG_TYPE' });
  assert.throws(() => w.write('x', 'no-such'), { code: 'ERR_UNKNOWN_ENCODING' });
  assert.throws(() => new Writable({ writableHighWaterMark: -5, highWaterMark: NaN }),
                { code: 'ERR_INVALID_ARG_VALUE' });
});

test('destroy(err): queued writes fail, error then close, each once', async () => {
  const events = [];
  const w = new Writable({
    highWaterMark: 1,
    write(chunk, encoding, cb) { setImmediate(cb); },
    destroy(err, cb) { events.push(`_destroy ${err.message}`); cb(err); },
  });
  w.on('error', (err) => events.push(`error ${err.message}`));
  w.on('close', () => events.push('close'));
  assert.strictEqual(w.write('a'), false);
  w.write('b', (err) => events.push(`cb b ${err && err.message}`));
  const endResult = new Promise((resolve) => w.end(resolve));
  const boom = new Error('boom');
  w.destroy(boom);
  w.destroy(new Error('second'));
  assert.strictEqual(w.destroyed, true);
  assert.strictEqual(w.errored, boom);
  assert.strictEqual((await endResult).message, 'boom');
  await tick();
  // The queued write fails once the write in progress has come back.
  assert.deepStrictEqual(events, ['_destroy boom', 'error boom', 'close', 'cb b boom']);
  await assert.rejects(finishedPromise(w), boom);
});

test('back-pressure: drain after the queue empties', async () => {
  const w = new Writable({ highWaterMark: 4, write(c, e, cb) { setImmediate(cb); } });
  assert.strictEqual(w.write('ab'), true);
  assert.strictEqual(w.write('cd'), false);
  assert.strictEqual(w.writableLength, 4);
  assert.strictEqual(w.writableNeedDrain, true);
  await new Promise((resolve) => w.once('drain', resolve));
  assert.strictEqual(w.writableLength, 0);
});

test('object mode counts objects against the mark', () => {
  const w = new Writable({ objectMode: true, highWaterMark: 2, write(c, e, cb) {} });
  assert.strictEqual(w.write({}), true);
  assert.strictEqual(w.write(7), false);
  assert.strictEqual(w.writableObjectMode, true);
});

test('duplex: sides, allowHalfOpen false, instanceof', async () => {
  const d = new Duplex({
    allowHalfOpen: false,
    read() { this.push('x'); this.push(null); },
    write(c, e, cb) { cb(); },
  });
  assert.ok(d instanceof Writable && d instanceof Readable && d instanceof Duplex);
  assert.ok(!(new Readable() instanceof Writable));
  // A state made by WritableState counts; a look-alike object does not.
  assert.ok({ _writableState: new Writable.WritableState({}, {}, false) } instanceof Writable);
  assert.ok(!({ _writableState: { buffered: [] } } instanceof Writable));
  const events = [];
  d.on('finish', () => events.push('finish'));
  d.on('end', () => events.push('end'));
  d.resume();
  await new Promise((resolve) => d.on('close', resolve));
  // The readable side's end ended the writable side.
  assert.deepStrictEqual(events, ['end', 'finish']);

  // Split modes: bytes in, objects out.
  const split = new Duplex({ readableObjectMode: true, read() {}, write(c, e, cb) { cb(); } });
  assert.strictEqual(split.readableObjectMode, true);
  assert.strictEqual(split.writableObjectMode, false);

  const halfOpen = new Duplex({ read() {}, write(c, e, cb) { cb(); } });
  halfOpen.push(null);
  halfOpen.resume();
  await new Promise((resolve) => halfOpen.on('end', resolve));
  await tick();
  assert.strictEqual(halfOpen.writable, true);
  halfOpen.end();
  await finishedPromise(halfOpen);
});

test('transform: flush pushes last, back-pressure holds writes', async () => {
  const t = new Transform({
    transform(chunk, encoding, cb) { cb(null, `${chunk}`.toUpperCase()); },
    flush(cb) { cb(null, '!'); },
  });
  let text = '';
  t.setEncoding('utf8');
  t.on('data', (d) => { text += d; });
  t.write('ab');
  t.end('cd');
  await finishedPromise(t);
  assert.strictEqual(text, 'ABCD!');

  // Nobody reads: writes stop being taken once the readable side is full.
  const p = new PassThrough({ highWaterMark: 2 });
  let accepted = 0;
  for (let i = 0; i < 10; i++) if (p.write('xx')) accepted++;
  await tick();
  assert.ok(p.writableLength > 0 && p.readableLength <= 4);
  assert.ok(accepted < 10);

  // Destroyed while nobody reads: every write still calls back.
  const outcomes = [];
  for (let i = 0; i < 4; i++) p.write('yy', (err) => outcomes.push(err ? err.code : 'ok'));
  p.destroy();
  await new Promise((resolve) => p.on('close', resolve));
  await tick();
  assert.strictEqual(outcomes.length, 4);
  assert.ok(outcomes.every((o) => o === 'ok' || o === 'ERR_STREAM_DESTROYED'), `${outcomes}`);
  assert.ok(outcomes.includes('ERR_STREAM_DESTROYED'));

  const failing = new Transform({ transform(c, e, cb) { cb(new Error('bad input')); } });
  failing.write('x');
  await assert.rejects(finishedPromise(failing), /bad input/);
});

test('finished: premature close and a stream already done', async () => {
  const r = new Readable({ read() {} });
  const result = new Promise((resolve) => finished(r, resolve));
  r.destroy();
  assert.strictEqual((await result).code, 'ERR_STREAM_PREMATURE_CLOSE');

  const done = new PassThrough();
  done.end();
  done.resume();
  await finishedPromise(done);
  // Called again on the finished stream, it still calls back.
  await new Promise((resolve, reject) => finished(done, (err) => (err ? reject(err) : resolve())));
  assert.throws(() => finished(done), { code: 'ERR_INVALID_ARG_TYPE' });
  assert.throws(() => finished(42, () => {}), { code: 'ERR_INVALID_ARG_TYPE' });
  await assert.rejects(finishedPromise(null), { code: 'ERR_INVALID_ARG_TYPE' });
});

test('_construct runs first: writes wait for it, a failure destroys', async () => {
  const log = [];
  const w = new Writable({
    construct(cb) { log.push('construct'); setImmediate(cb); },
    write(chunk, encoding, cb) { log.push(`write ${chunk}`); cb(); },
    final(cb) { log.push('final'); cb(); },
  });
  w.write('a');
  await new Promise((resolve) => w.end('b', resolve));
  assert.deepStrictEqual(log, ['construct', 'write a', 'write b', 'final']);

  const r = new Readable({ construct(cb) { cb(new Error('no source')); }, read() {} });
  await assert.rejects(finishedPromise(r), /no source/);
  assert.strictEqual(r.destroyed, true);
});

let ok = false;
process.on('exit', () => assert.ok(ok, 'a test never finished'));
(async () => {
  for (const [name, fn] of tests) {
    try {
      await fn();
    } catch (err) {
      err.message = `${name}: ${err.message}`;
      throw err;
    }
  }
  ok = true;
  console.log('ok');
})();
