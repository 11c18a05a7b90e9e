'use strict';
// The compression module: every format round-trips synchronously and with a
// callback, options are checked before any work, and corrupt input fails
// with the codec's message, code and errno.
const assert = require('assert');
const zlib = require('zlib');

const text = 'Pack my box with five dozen liquor jugs. '.repeat(500);
const input = Buffer.from(text);

// [compress, decompress] pairs, including unzip reading both wrappers.
const pairs = [
  ['deflate', 'inflate'], ['gzip', 'gunzip'], ['deflateRaw', 'inflateRaw'],
  ['gzip', 'unzip'], ['deflate', 'unzip'], ['brotliCompress', 'brotliDecompress'],
];
for (const [pack, unpack] of pairs) {
  const packed = zlib[`${pack}Sync`](input);
  assert.ok(packed.length < input.length / 20, `${pack} compresses`);
  assert.ok(zlib[`${unpack}Sync`](packed).equals(input), `${pack} -> ${unpack}`);
}

// Every kind of input, and the empty one.
const bytes = new Uint8Array(input);
for (const value of [text, bytes, bytes.buffer, new DataView(bytes.buffer),
                     new Uint16Array(bytes.buffer, 0, bytes.length / 2)]) {
  const back = zlib.inflateSync(zlib.deflateSync(value));
  assert.strictEqual(back.length, value.byteLength ?? value.length);
}
assert.strictEqual(zlib.gunzipSync(zlib.gzipSync('')).length, 0);

// Options that change the stream and still round-trip.
const dictionary = Buffer.from('liquor jugs');
for (const options of [{ level: 0 }, { level: 9, memLevel: 9, strategy: zlib.constants.Z_FIXED },
                       { windowBits: 8 }, { chunkSize: 64 }, { dictionary }]) {
  for (const [pack, unpack] of [['deflate', 'inflate'], ['deflateRaw', 'inflateRaw'],
                                ['gzip', 'gunzip']]) {
    if (options.dictionary && pack === 'gzip') continue;
    const packed = zlib[`${pack}Sync`](input, options);
    const unpackOptions = options.windowBits ? { windowBits: 9 } : options;
    assert.ok(zlib[`${unpack}Sync`](packed, unpackOptions).equals(input),
              `${pack} ${JSON.stringify(options)}`);
  }
}
assert.ok(zlib.inflateSync(zlib.deflateSync(input), { windowBits: 0 }).equals(input));
// Two gzip members read as one.
assert.strictEqual(
  zlib.gunzipSync(Buffer.concat([zlib.gzipSync('one '), zlib.gzipSync('two')])).toString(),
  'one two');

// A gzip input's output is first given the size its last trailer states:
// more members than the last one counts, in either order of sizes, come out
// whole, and no byte of the result's memory is left unset.
const small = Buffer.from('tail');
for (const members of [[input, small], [small, input], [input, input, small]]) {
  const packed = Buffer.concat(members.map((member) => zlib.gzipSync(member)));
  for (const unpack of ['gunzipSync', 'unzipSync']) {
    const back = zlib[unpack](packed);
    assert.ok(back.equals(Buffer.concat(members)), `${unpack} of ${members.length} members`);
  }
}
{
  const back = zlib.gunzipSync(zlib.gzipSync(input));
  assert.ok(back.equals(input));
  const rest = new Uint8Array(back.buffer, back.byteOffset + back.length);
  assert.ok(rest.every((byte) => byte === 0), 'nothing unset past the result');
}
// A trailer that lies fails zlib's own check, whatever size it states.
const packedOnce = zlib.gzipSync(input);
for (const stated of [input.length - 1, input.length + 1, 1, 0xffffffff]) {
  const lying = Buffer.from(packedOnce);
  lying.writeUInt32LE(stated, lying.length - 4);
  assert.throws(() => zlib.gunzipSync(lying),
                { code: 'Z_DATA_ERROR', message: 'incorrect length check' }, `${stated}`);
}
assert.throws(() => zlib.gunzipSync(packedOnce, { maxOutputLength: input.length - 1 }),
              { code: 'ERR_BUFFER_TOO_LARGE' });

// Brotli settings: parameters by key, refused keys and values.
const { BROTLI_PARAM_QUALITY, BROTLI_PARAM_MODE, BROTLI_MODE_TEXT, BROTLI_PARAM_SIZE_HINT } =
  zlib.constants;
const fast = zlib.brotliCompressSync(input, { params: { [BROTLI_PARAM_QUALITY]: 0 } });
const best = zlib.brotliCompressSync(input, {
  params: { [BROTLI_PARAM_MODE]: BROTLI_MODE_TEXT, [BROTLI_PARAM_SIZE_HINT]: input.length },
});
assert.ok(best.length < fast.length);
for (const packedText of [fast, best]) {
  assert.ok(zlib.brotliDecompressSync(packedText).equals(input));
}
assert.throws(() => zlib.brotliCompressSync(input, { params: { 99: 1 } }),
              { code: 'ERR_BROTLI_INVALID_PARAM', name: 'RangeError' });
assert.throws(() => zlib.brotliCompressSync(input, { params: { 1: '5' } }),
              { code: 'ERR_INVALID_ARG_TYPE' });
// The decoder knows no size hint: the library refuses it, in both forms.
assert.throws(() => zlib.brotliDecompressSync(best, { params: { [BROTLI_PARAM_SIZE_HINT]: 1 } }),
              { code: 'ERR_BROTLI_PARAM_SET_FAILED', errno: -1 });
assert.throws(() => zlib.brotliDecompress(best, { params: { [BROTLI_PARAM_SIZE_HINT]: 1 } },
                                          () => {}),
              { code: 'ERR_BROTLI_PARAM_SET_FAILED' });
assert.throws(() => zlib.brotliDecompressSync(best.subarray(0, best.length - 4)),
              { message: 'unexpected end of file', code: 'Z_BUF_ERROR', errno: -5 });
assert.throws(() => zlib.brotliDecompressSync(Buffer.from([0xff, 0xff, 0xff, 0xff])),
              { message: 'Decompression failed', code: 'ERR_PADDING_2', errno: -15 });
assert.throws(() => zlib.brotliCompressSync(input, { finishFlush: 4 }),
              { code: 'ERR_OUT_OF_RANGE' });

// The constants are the binding's, frozen.
assert.strictEqual(Object.keys(zlib.constants).length, 107);
assert.ok(Object.isFrozen(zlib.constants));
assert.strictEqual(zlib.constants.Z_DATA_ERROR, -3);

// Options refused before any work: [function, input, options, code].
const refused = [
  ['deflateSync', 'x', { level: 10 }, 'ERR_OUT_OF_RANGE'],
  ['deflateSync', 'x', { level: '1' }, 'ERR_INVALID_ARG_TYPE'],
  ['deflateSync', 'x', { level: 1.5 }, 'ERR_OUT_OF_RANGE'],
  ['deflateSync', 'x', { windowBits: 7 }, 'ERR_OUT_OF_RANGE'],
  ['deflateSync', 'x', { windowBits: 0 }, 'ERR_OUT_OF_RANGE'],
  ['inflateRawSync', 'x', { windowBits: 0 }, 'ERR_OUT_OF_RANGE'],
  ['deflateSync', 'x', { memLevel: 0 }, 'ERR_OUT_OF_RANGE'],
  ['deflateSync', 'x', { strategy: 5 }, 'ERR_OUT_OF_RANGE'],
  ['deflateSync', 'x', { chunkSize: 63 }, 'ERR_OUT_OF_RANGE'],
  ['deflateSync', 'x', { finishFlush: 6 }, 'ERR_OUT_OF_RANGE'],
  ['deflateSync', 'x', { maxOutputLength: 0 }, 'ERR_OUT_OF_RANGE'],
  ['deflateSync', 'x', { dictionary: 'words' }, 'ERR_INVALID_ARG_TYPE'],
  ['deflateSync', 'x', 'fast', 'ERR_INVALID_ARG_TYPE'],
  ['deflateSync', 123, {}, 'ERR_INVALID_ARG_TYPE'],
  ['gzipSync', undefined, {}, 'ERR_INVALID_ARG_TYPE'],
];
for (const [name, value, options, code] of refused) {
  assert.throws(() => zlib[name](value, options), { code }, `${name} ${JSON.stringify(options)}`);
}
assert.throws(() => zlib.deflate('x', {}), { code: 'ERR_INVALID_ARG_TYPE' });
assert.throws(() => zlib.deflate('x', { level: 11 }, () => {}), { code: 'ERR_OUT_OF_RANGE' });

// Corrupt input: zlib's message, the return code's name and its number.
const packed = zlib.gzipSync(input);
const flipped = Buffer.from(packed);
flipped[flipped.length - 6] ^= 0xff;
const corrupt = [
  ['inflateSync', Buffer.from('not zlib'), 'incorrect header check', 'Z_DATA_ERROR', -3],
  ['gunzipSync', packed.subarray(0, 40), 'unexpected end of file', 'Z_BUF_ERROR', -5],
  ['gunzipSync', flipped, 'incorrect data check', 'Z_DATA_ERROR', -3],
  ['inflateSync', zlib.deflateSync(input, { dictionary }), 'Missing dictionary', 'Z_NEED_DICT', 2],
];
for (const [name, value, message, code, errno] of corrupt) {
  assert.throws(() => zlib[name](value), { message, code, errno }, name);
}
// A sync flush at the end takes what a cut stream holds, without an error.
const cut = zlib.inflateSync(zlib.deflateSync(input).subarray(0, 100),
                             { finishFlush: zlib.constants.Z_SYNC_FLUSH });
assert.ok(cut.length > 0 && input.subarray(0, cut.length).equals(cut));
assert.throws(() => zlib.inflateSync(zlib.deflateSync(input), { maxOutputLength: 1000 }),
              { code: 'ERR_BUFFER_TOO_LARGE', name: 'RangeError' });

// A large input: 24 MiB, half repetitive and half noise, both ways.
const large = Buffer.alloc(24 << 20);
let seed = 1;
for (let i = 0; i < large.length; i += 2) {
  seed = (seed * 1103515245 + 12345) >>> 0;
  large[i] = i < large.length / 2 ? i & 0x3f : seed >>> 24;
}
const largePacked = zlib.gzipSync(large, { level: 1 });
assert.ok(zlib.gunzipSync(largePacked).equals(large));
const largeBrotli = zlib.brotliCompressSync(large, { params: { [BROTLI_PARAM_QUALITY]: 1 } });
assert.ok(zlib.brotliDecompressSync(largeBrotli).equals(large));

// The callback forms, each called once, later, on every path.
let pending = 0;
const expectCall = (check) => {
  pending++;
  let sync = true;
  process.nextTick(() => { sync = false; });
  return (error, result) => {
    assert.strictEqual(sync, false, 'called back later');
    pending--;
    check(error, result);
  };
};
for (const [pack, unpack] of pairs) {
  zlib[pack](input, expectCall((error, result) => {
    assert.strictEqual(error, null);
    zlib[unpack](result, {}, expectCall((error2, back) => {
      assert.strictEqual(error2, null);
      assert.ok(back.equals(input), `${pack} -> ${unpack} with callbacks`);
    }));
  }));
}
zlib.gunzip(largePacked, expectCall((error, back) => {
  assert.strictEqual(error, null);
  assert.ok(back.equals(large));
}));
zlib.brotliDecompress(largeBrotli, expectCall((error, back) => {
  assert.strictEqual(error, null);
  assert.ok(back.equals(large));
}));
zlib.inflate(Buffer.from('not zlib'), expectCall((error) => {
  assert.strictEqual(error.code, 'Z_DATA_ERROR');
  assert.strictEqual(error.errno, -3);
}));
zlib.inflate(zlib.deflateSync(input), { maxOutputLength: 100 }, expectCall((error) => {
  assert.strictEqual(error.code, 'ERR_BUFFER_TOO_LARGE');
}));
process.on('exit', () => assert.strictEqual(pending, 0));
