// @stdout ok
'use strict';
// The compression stream classes: 16 MiB round-trip through pipeline(),
// every format, streams and whole-buffer calls reading each other, corrupt
// and truncated input failing the pipeline, flush() making what was written
// readable, params() and reset() in order with the writes (also while a
// write is under way), close() mid-stream, _processChunk run at once, and
// argument checks.
const assert = require('assert');
const zlib = require('zlib');
const { PassThrough, Readable, Writable } = require('stream');
const { pipeline } = require('stream/promises');

// 16 MiB of text-like data: compressible, but not trivially.
let text = '';
for (let i = 0; text.length < 1 << 20; i++) {
  text += `line ${i} value ${(i * 2654435761) % 1000003} ${'abcdefghij'.slice(i % 10)}\n`;
}
const block = Buffer.from(text).subarray(0, 1 << 20);
const data = Buffer.alloc(16 << 20);
for (let i = 0; i < 16; i++) {
  block.copy(data, i << 20);
  data[i << 20] = i;
}

function* pieces(buffer, size) {
  for (let i = 0; i < buffer.length; i += size) yield buffer.subarray(i, i + size);
}

function sink() {
  const chunks = [];
  const w = new Writable({ write(chunk, encoding, cb) { chunks.push(chunk); cb(); } });
  w.result = () => Buffer.concat(chunks);
  return w;
}

const fast = { level: 1, params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 1 } };
const pairs = [
  ['Gzip', 'Gunzip'], ['Deflate', 'Inflate'], ['DeflateRaw', 'InflateRaw'], ['Gzip', 'Unzip'],
  ['BrotliCompress', 'BrotliDecompress'],
];
const lower = (name) => name[0].toLowerCase() + name.slice(1);

const tests = [];
const test = (name, fn) => tests.push([name, fn]);

test('16 MiB round-trip through pipeline (2 MiB for the other formats)', async () => {
  for (const [pack, unpack] of pairs) {
    const input = pack === 'Gzip' && unpack === 'Gunzip' ? data : data.subarray(0, 2 << 20);
    const packer = zlib[`create${pack}`](fast);
    assert.ok(packer instanceof zlib[pack]);
    const out = sink();
    await pipeline(Readable.from(pieces(input, 100000)), packer, zlib[`create${unpack}`](), out);
    assert.ok(out.result().equals(input), `${pack} -> ${unpack}`);
    assert.strictEqual(packer.bytesWritten, input.length);
  }
});

// One write to the codec fills several chunkSize pieces: each piece still
// comes out as its own chunk of at most chunkSize bytes, in order, also to
// a reader that holds the codec back.
test('output comes in chunkSize pieces, to fast and slow readers', async () => {
  const inputs = [[1 << 20, false], [65536, true]];
  for (const chunkSize of [64, 1024, 16384, 100000]) {
    for (const [length, slow] of inputs) {
      const chunks = [];
      const out = new Writable({
        highWaterMark: 1,
        write(chunk, encoding, cb) {
          chunks.push(chunk);
          if (slow) setImmediate(cb); else cb();
        },
      });
      const packed = zlib.gzipSync(data.subarray(0, length), fast);
      await pipeline(Readable.from(pieces(packed, 65536)), zlib.createGunzip({ chunkSize }), out);
      assert.ok(Buffer.concat(chunks).equals(data.subarray(0, length)), `${chunkSize} ${slow}`);
      assert.ok(chunks.every((chunk) => chunk.length <= chunkSize), `pieces of ${chunkSize}`);
    }
  }
});

test('streams and whole-buffer calls read each other', async () => {
  const sample = data.subarray(0, 300000);
  for (const [pack, unpack] of pairs) {
    const out = sink();
    await pipeline(Readable.from([sample]), zlib[`create${pack}`](fast), out);
    assert.ok(zlib[`${lower(unpack)}Sync`](out.result()).equals(sample), `${pack} stream`);
    const back = sink();
    await pipeline(Readable.from([zlib[`${lower(pack)}Sync`](sample, fast)]),
                   zlib[`create${unpack}`](), back);
    assert.ok(back.result().equals(sample), `${unpack} stream`);
  }
});

test('corrupt and truncated input fail the pipeline', async () => {
  const packed = zlib.gzipSync(data.subarray(0, 100000));
  const corrupt = Buffer.from(packed);
  corrupt.fill(0x55, 20, 60);
  const cases = [
    ['Gunzip', corrupt, { code: 'Z_DATA_ERROR' }],
    ['Gunzip', packed.subarray(0, packed.length - 100), { message: 'unexpected end of file' }],
    ['Inflate', Buffer.from('not compressed at all'), { code: 'Z_DATA_ERROR' }],
    ['BrotliDecompress', Buffer.from('not compressed at all'), /Decompression failed/],
  ];
  for (const [name, input, expected] of cases) {
    const stream = zlib[`create${name}`]();
    await assert.rejects(pipeline(Readable.from([input]), stream, sink()), expected, name);
    assert.strictEqual(stream.destroyed, true);
  }
});

test('flush() makes what was written so far readable', async () => {
  for (const name of ['Deflate', 'Gzip', 'BrotliCompress']) {
    const packer = zlib[`create${name}`]();
    const got = [];
    packer.on('data', (chunk) => got.push(chunk));
    packer.write('hello, ');
    packer.write('world');
    await new Promise((resolve) => packer.flush(resolve));
    await new Promise((resolve) => setImmediate(resolve));
    const unpacker = zlib[`create${name.replace('Deflate', 'Inflate').replace('Gzip', 'Gunzip')
      .replace('Compress', 'Decompress')}`]();
    let seen = '';
    unpacker.on('data', (chunk) => { seen += chunk; });
    unpacker.write(Buffer.concat(got));
    await new Promise((resolve) => setImmediate(resolve));
    await new Promise((resolve) => unpacker.flush(resolve));
    await new Promise((resolve) => setImmediate(resolve));
    assert.strictEqual(seen, 'hello, world', name);
    packer.destroy();
    unpacker.destroy();
  }
});

test('params() and reset() take effect in order with the writes', async () => {
  // params queued behind a write under way: the data stays whole.
  const packer = zlib.createDeflate({ level: 1 });
  const out = sink();
  const done = pipeline(packer, out);
  packer.write(data.subarray(0, 256 << 10));
  let paramsDone = false;
  packer.params(9, zlib.constants.Z_DEFAULT_STRATEGY, () => { paramsDone = true; });
  packer.write(data.subarray(256 << 10, 512 << 10));
  packer.end();
  await done;
  assert.ok(paramsDone);
  assert.ok(zlib.inflateSync(out.result()).equals(data.subarray(0, 512 << 10)));

  // An inflater reset between two streams reads the second one.
  const inflater = zlib.createInflate();
  let seen = '';
  inflater.on('data', (chunk) => { seen += chunk; });
  inflater.write(zlib.deflateSync('first'));
  await new Promise((resolve) => inflater.flush(resolve));
  assert.strictEqual(seen, 'first');
  inflater.reset();
  inflater.end(zlib.deflateSync('second'));
  await new Promise((resolve) => inflater.on('end', resolve));
  assert.strictEqual(seen, 'firstsecond');

  // A reset asked for while a write is on the pool waits for it: the
  // stream goes on (or fails with a codec error), the process does not
  // abort.
  const busy = zlib.createGunzip();
  busy.write(zlib.gzipSync(data.subarray(0, 1 << 20), { level: 1 }));
  busy.reset();
  busy.end();
  busy.resume();
  let failure = null;
  busy.on('error', (err) => { failure = err; });
  await new Promise((resolve) => { busy.on('close', resolve); });
  assert.ok(failure === null || /^Z_/.test(failure.code), `${failure}`);
});

test('object mode and undecoded strings are not for codecs', async () => {
  const packer = zlib.createDeflate({ objectMode: true, decodeStrings: false });
  assert.strictEqual(packer.writableObjectMode, false);
  const out = sink();
  packer.end('as text');
  await pipeline(packer, out);
  assert.strictEqual(zlib.inflateSync(out.result()).toString(), 'as text');
});

test('close() in the middle of a write', async () => {
  const packer = zlib.createGzip();
  packer.write(data.subarray(0, 1 << 20));
  await new Promise((resolve) => packer.close(resolve));
  assert.strictEqual(packer.destroyed, true);
  assert.strictEqual(packer._handle, null);
  // A flush after close only calls back.
  await new Promise((resolve) => packer.flush(resolve));

  // Destroyed while its output waits for a reader: the write in hand calls
  // back, the one queued behind it fails.
  const unpacker = zlib.createGunzip();
  const packed = zlib.gzipSync(Buffer.alloc(4 << 20, 'a'), { level: 1 });
  const results = [];
  unpacker.write(packed, (err) => results.push(err?.code ?? 'ok'));
  unpacker.write(packed, (err) => results.push(err?.code ?? 'ok'));
  // The first write is back from the pool once its output fills the
  // readable side; until then a destroy would find it still on the pool.
  while (unpacker.readableLength < unpacker.readableHighWaterMark) {
    await new Promise((resolve) => setImmediate(resolve));
  }
  assert.deepStrictEqual(results, []);
  unpacker.destroy();
  await new Promise((resolve) => unpacker.on('close', resolve));
  assert.deepStrictEqual(results, ['ok', 'ERR_STREAM_DESTROYED']);
});

test('arguments are checked before the codec sees them', () => {
  const cases = [
    [() => zlib.createGzip({ level: 42 }), 'ERR_OUT_OF_RANGE'],
    [() => zlib.createGzip({ chunkSize: 10 }), 'ERR_OUT_OF_RANGE'],
    [() => zlib.createGzip({ highWaterMark: -1 }), 'ERR_INVALID_ARG_VALUE'],
    [() => zlib.createInflate({ windowBits: 'big' }), 'ERR_INVALID_ARG_TYPE'],
    [() => zlib.createDeflate({ flush: 99 }), 'ERR_OUT_OF_RANGE'],
    [() => zlib.createBrotliCompress({ params: { 999: 1 } }), 'ERR_BROTLI_INVALID_PARAM'],
    [() => zlib.createDeflate().flush(99), 'ERR_OUT_OF_RANGE'],
    [() => zlib.createDeflate().flush('full'), 'ERR_INVALID_ARG_TYPE'],
    [() => zlib.createBrotliCompress().flush(zlib.constants.Z_BLOCK), 'ERR_OUT_OF_RANGE'],
    [() => zlib.createDeflate().params(10, 0), 'ERR_OUT_OF_RANGE'],
    [() => zlib.createDeflate().params(1, 'x'), 'ERR_INVALID_ARG_TYPE'],
    [() => zlib.Gzip.prototype.flush.call(new PassThrough()), 'ERR_INVALID_ARG_TYPE'],
  ];
  for (const [fn, code] of cases) assert.throws(fn, { code }, `${fn}`);
  // Options and direct calls never hand the codec something that is not
  // bytes.
  const direct = zlib.createGzip();
  let directError;
  direct._transform('text', 'utf8', (err) => { directError = err; });
  assert.strictEqual(directError.code, 'ERR_INVALID_ARG_TYPE');
  // Calling a class without new still makes a stream.
  assert.ok(zlib.Gzip() instanceof zlib.Gzip);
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
  // _processChunk without a callback runs the codec at once and returns
  // its output, as a tar library drives the streams; a codec error throws
  // and closes the codec. The library also stores into _handle, which
  // must not throw.
  const text = Buffer.from('a line of text that repeats\n'.repeat(4000));
  const direct = new zlib.Gzip();
  const pieces = [direct._processChunk(text.subarray(0, 40000), zlib.constants.Z_NO_FLUSH),
                  direct._processChunk(text.subarray(40000), zlib.constants.Z_FINISH)];
  assert.ok(zlib.gunzipSync(Buffer.concat(pieces)).equals(text));
  const broken = new zlib.Gunzip();
  const native = broken._handle;
  broken._handle = native;
  assert.throws(() => broken._processChunk(Buffer.from('no gzip here'), zlib.constants.Z_FINISH),
                { code: 'Z_DATA_ERROR' });
  assert.strictEqual(broken._handle, null);
  assert.throws(() => broken._processChunk(Buffer.alloc(1), zlib.constants.Z_FINISH),
                { code: 'ERR_INVALID_STATE' });
  // A synchronous write after a stream write that left more than one
  // chunkSize piece in the output buffer.
  const mixed = new zlib.Gunzip();
  const got = [];
  mixed.on('data', (piece) => got.push(piece));
  await new Promise((resolve) => mixed.write(zlib.gzipSync(text.subarray(0, 20000)), resolve));
  got.push(mixed._processChunk(zlib.gzipSync(text.subarray(20000)), zlib.constants.Z_FINISH));
  assert.ok(Buffer.concat(got).equals(text));
  assert.throws(() => direct._processChunk('text', 0), { code: 'ERR_INVALID_ARG_TYPE' });
  assert.throws(() => direct._processChunk(Buffer.alloc(1), 99), { code: 'ERR_OUT_OF_RANGE' });
  ok = true;
  console.log('ok');
})();
