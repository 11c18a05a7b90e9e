'use strict';
// Readable streams as programs use them: paused reads of n bytes, unshift,
// a multi-byte character cut across chunks with setEncoding, object mode,
// async iteration (a break destroys the stream, an error is thrown into
// the loop), Readable.from, and the errors of a misused push().
const assert = require('assert');
const { Readable } = require('stream');

function fromChunks(chunks, options) {
  const queue = [...chunks];
  return new Readable({
    ...options,
    read() { this.push(queue.length ? queue.shift() : null); },
  });
}

const tests = [];
const test = (name, fn) => tests.push([name, fn]);

test('paused mode: read(n) across chunks, unshift, end', async () => {
  const r = fromChunks([Buffer.from('abc'), Buffer.from('defg'), Buffer.from('h')]);
  const got = [];
  await new Promise((resolve) => {
    r.on('readable', function onReadable() {
      let chunk;
      while ((chunk = r.read(3)) !== null) {
        got.push(chunk.toString());
        if (got.length === 1) r.unshift(Buffer.from('X'));
      }
    });
    r.on('end', resolve);
  });
  // The rest (fewer than 3 bytes) comes out at the end.
  assert.deepStrictEqual(got, ['abc', 'Xde', 'fgh']);
  assert.strictEqual(r.readableEnded, true);
});

test('setEncoding keeps a character cut across chunks whole', async () => {
  const euro = Buffer.from('€uro');
  const r = fromChunks([euro.subarray(0, 1), euro.subarray(1, 2), euro.subarray(2)]);
  r.setEncoding('utf8');
  assert.strictEqual(r.readableEncoding, 'utf8');
  const parts = [];
  for await (const chunk of r) parts.push(chunk);
  assert.ok(parts.every((p) => typeof p === 'string'));
  assert.strictEqual(parts.join(''), '€uro');
});

test('object mode keeps values and counts objects', async () => {
  const values = [{ a: 1 }, 'text', 0, false, [1]];
  const r = fromChunks(values, { objectMode: true, highWaterMark: 2 });
  assert.strictEqual(r.readableObjectMode, true);
  assert.strictEqual(r.readableHighWaterMark, 2);
  const got = [];
  r.on('data', (v) => got.push(v));
  await new Promise((resolve) => r.on('end', resolve));
  assert.deepStrictEqual(got, values);
});

test('flowing mode: events in order, pause and resume', async () => {
  const r = fromChunks(['a', 'b', 'c']);
  const events = [];
  r.on('data', (d) => {
    events.push(`data ${d}`);
    if (`${d}` === 'a') {
      r.pause();
      assert.strictEqual(r.isPaused(), true);
      setImmediate(() => r.resume());
    }
  });
  r.on('end', () => events.push('end'));
  r.on('close', () => events.push('close'));
  await new Promise((resolve) => r.on('close', resolve));
  assert.deepStrictEqual(events, ['data a', 'data b', 'data c', 'end', 'close']);
});

test('breaking out of for await destroys the stream', async () => {
  let destroyedWith;
  const r = new Readable({
    objectMode: true,
    read() { this.push(1); },
    destroy(err, cb) { destroyedWith = err; cb(err); },
  });
  for await (const v of r) {
    assert.strictEqual(v, 1);
    break;
  }
  assert.strictEqual(r.destroyed, true);
  assert.strictEqual(destroyedWith, null);
});

test('an error while iterating is thrown into the loop', async () => {
  const r = new Readable({ read() {} });
  r.push('first');
  setImmediate(() => r.destroy(new Error('failed')));
  const got = [];
  await assert.rejects(async () => {
    for await (const chunk of r) got.push(`${chunk}`);
  }, /failed/);
  assert.deepStrictEqual(got, ['first']);
});

test('Readable.from: iterables, generators, a string, and null values', async () => {
  const collect = async (r) => {
    const out = [];
    for await (const v of r) out.push(v);
    return out;
  };
  assert.deepStrictEqual(await collect(Readable.from([1, 2, 3])), [1, 2, 3]);
  assert.deepStrictEqual(await collect(Readable.from('whole')), ['whole']);
  async function* gen() { yield 'x'; yield Promise.resolve('y'); }
  assert.deepStrictEqual(await collect(Readable.from(gen())), ['x', 'y']);
  await assert.rejects(collect(Readable.from([1, null, 2])), { code: 'ERR_STREAM_NULL_VALUES' });
  assert.throws(() => Readable.from(42), { code: 'ERR_INVALID_ARG_TYPE' });

  // Destroying the stream runs the generator's finally block.
  let cleaned = false;
  async function* endless() { try { for (;;) yield 1; } finally { cleaned = true; } }
  const r = Readable.from(endless());
  for await (const v of r) break;
  await new Promise((resolve) => r.on('close', resolve));
  assert.strictEqual(cleaned, true);
});

test('misused push and unshift are errors on the stream', async () => {
  const cases = [
    [(r) => { r.push(null); r.push('late'); }, 'ERR_STREAM_PUSH_AFTER_EOF'],
    [(r) => r.push(42), 'ERR_INVALID_ARG_TYPE'],
    [(r) => r.push({}), 'ERR_INVALID_ARG_TYPE'],
  ];
  for (const [misuse, code] of cases) {
    const r = new Readable({ read() {} });
    const error = new Promise((resolve) => r.on('error', resolve));
    misuse(r);
    assert.strictEqual((await error).code, code);
    assert.strictEqual(r.destroyed, true);
  }
  const ended = fromChunks(['a'], { autoDestroy: false });
  ended.resume();
  await new Promise((resolve) => ended.on('end', resolve));
  const error = new Promise((resolve) => ended.on('error', resolve));
  ended.unshift('b');
  assert.strictEqual((await error).code, 'ERR_STREAM_UNSHIFT_AFTER_END_EVENT');
});

test('a stream without _read fails when read', async () => {
  const r = new Readable();
  r.resume();
  const error = await new Promise((resolve) => r.on('error', resolve));
  assert.strictEqual(error.code, 'ERR_METHOD_NOT_IMPLEMENTED');
});

test('bad options are refused before anything starts', () => {
  for (const [options, code] of [
    [{ highWaterMark: -1 }, 'ERR_INVALID_ARG_VALUE'],
    [{ highWaterMark: 'big' }, 'ERR_INVALID_ARG_VALUE'],
    [{ encoding: 'no-such' }, 'ERR_UNKNOWN_ENCODING'],
    [42, 'ERR_INVALID_ARG_TYPE'],
  ]) {
    assert.throws(() => new Readable(options), { code }, JSON.stringify(options));
  }
  assert.throws(() => new Readable().setEncoding('klingon'), { code: 'ERR_UNKNOWN_ENCODING' });
});

test('a state made with ReadableState has the fields of a stream\'s own', () => {
  const own = new Readable({ highWaterMark: 5, encoding: 'hex', objectMode: false })._readableState;
  const made = new Readable.ReadableState({ highWaterMark: 5, encoding: 'hex' }, {}, false);
  assert.ok(made instanceof Readable.ReadableState);
  assert.deepStrictEqual(Object.keys(made), Object.keys(own));
  for (const key of ['highWaterMark', 'encoding', 'objectMode', 'flowing', 'length', 'sync']) {
    assert.strictEqual(made[key], own[key], key);
  }
  assert.strictEqual(new Readable.ReadableState({ objectMode: true }, {}, false).highWaterMark, 16);
});

// A test whose promise never settles would let the process end early.
let finished = false;
process.on('exit', () => assert.ok(finished, 'a test never finished'));
(async () => {
  for (const [name, fn] of tests) {
    try {
      await fn();
    } catch (err) {
      err.message = `${name}: ${err.message}`;
      throw err;
    }
  }
  finished = true;
})();
