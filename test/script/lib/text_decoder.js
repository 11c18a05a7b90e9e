'use strict';
// TextEncoder and TextDecoder: text cut at every byte boundary decodes the
// same as whole, bad bytes replaced as soon as they arrive, byte order
// marks, bad input replaced or refused (fatal), and the labels of each
// encoding.
const assert = require('assert');
const { TextDecoder, TextEncoder } = require('util');

const text = 'a€😀é';
const utf8 = new TextEncoder().encode(text);
assert.deepStrictEqual([...utf8], [0x61, 0xe2, 0x82, 0xac, 0xf0, 0x9f, 0x98, 0x80, 0xc3, 0xa9]);
const utf16 = new Uint8Array(new Uint16Array([...text].flatMap((c) =>
  [c.charCodeAt(0), c.charCodeAt(1)].filter((u) => u === u))).buffer);

// Every way of cutting the bytes in two, and byte by byte.
for (const [label, bytes, options] of [['utf-8', utf8, {}], ['utf-8', utf8, { fatal: true }],
                                        ['utf-16le', utf16, {}]]) {
  for (let cut = 0; cut <= bytes.length; cut++) {
    const decoder = new TextDecoder(label, options);
    const joined = decoder.decode(bytes.subarray(0, cut), { stream: true }) +
                   decoder.decode(bytes.subarray(cut));
    assert.strictEqual(joined, text, `${label} cut at ${cut}`);
  }
  const decoder = new TextDecoder(label, options);
  let bytewise = '';
  for (const byte of bytes) bytewise += decoder.decode(new Uint8Array([byte]), { stream: true });
  assert.strictEqual(bytewise + decoder.decode(), text, label);
}

// A stream replaces a bad prefix in the call that brings it: only bytes
// that can still become a character are held. [bytes, now, at the end]
const held = [
  [[0xe0, 0x80], '\ufffd\ufffd', ''],  // overlong
  [[0xed, 0xa0], '\ufffd\ufffd', ''],  // a surrogate
  [[0xf0, 0x8f], '\ufffd\ufffd', ''],  // overlong
  [[0xf4, 0x90], '\ufffd\ufffd', ''],  // above U+10FFFF
  [[0xf5], '\ufffd', ''],
  [[0xc1], '\ufffd', ''],
  [[0x41, 0xe2, 0x82], 'A', '\ufffd'],  // a good prefix waits
  [[0xf0, 0x9f, 0x98], '', '\ufffd'],
  [[0x80, 0xc3], '\ufffd', '\ufffd'],
];
for (const [bytes, now, end] of held) {
  const decoder = new TextDecoder();
  assert.strictEqual(decoder.decode(new Uint8Array(bytes), { stream: true }), now, `${bytes}`);
  assert.strictEqual(decoder.decode(), end, `${bytes} flushed`);
}

// UTF-16BE, cut at every byte, with an odd byte at the end.
const utf16be = new Uint8Array([0xfe, 0xff, 0x00, 0x41, 0xd8, 0x3d, 0xde, 0x00, 0x00]);
for (let cut = 0; cut <= utf16be.length; cut++) {
  const decoder = new TextDecoder('utf-16be');
  assert.strictEqual(decoder.decode(utf16be.subarray(0, cut), { stream: true }) +
                     decoder.decode(utf16be.subarray(cut)), 'A😀\ufffd', `utf-16be cut at ${cut}`);
}
assert.throws(() => new TextDecoder('utf-16be', { fatal: true }).decode(utf16be),
              { code: 'ERR_ENCODING_INVALID_ENCODED_DATA' });

// [label, options, bytes, expected text or error code]
const invalid = 'ERR_ENCODING_INVALID_ENCODED_DATA';
const cases = [
  ['utf-8', {}, [0xef, 0xbb, 0xbf, 0x41], 'A'],
  ['utf-8', { ignoreBOM: true }, [0xef, 0xbb, 0xbf, 0x41], '\ufeffA'],
  ['utf-8', {}, [0x41, 0xef, 0xbb, 0xbf], 'A\ufeff'],
  ['utf-8', {}, [0x41, 0xff, 0x42], 'A\ufffdB'],
  ['utf-8', {}, [0x41, 0xe2, 0x82], 'A\ufffd'],
  ['utf-8', { fatal: true }, [0x41, 0xff], invalid],
  ['utf-8', { fatal: true }, [0xe2, 0x82], invalid],
  ['utf-8', { fatal: true }, [0xed, 0xa0, 0x80], invalid],  // a surrogate
  ['utf-8', { fatal: true }, [0xc0, 0x80], invalid],  // overlong
  ['utf-8', { fatal: true }, [0xf4, 0x90, 0x80, 0x80], invalid],  // above U+10FFFF
  ['utf-16le', {}, [0xff, 0xfe, 0x41, 0x00], 'A'],
  ['utf-16le', {}, [0x41, 0x00, 0x42], 'A\ufffd'],
  ['utf-16le', {}, [0x00, 0xd8, 0x41, 0x00], '\ufffdA'],
  ['utf-16le', { fatal: true }, [0x00, 0xd8, 0x41, 0x00], invalid],
  ['utf-16le', { fatal: true }, [0x41], invalid],
  ['latin1', {}, [0x41, 0x80, 0xe9, 0x9f], 'A€éŸ'],
  ['ascii', {}, [0x81], '\x81'],
];
for (const [label, options, bytes, expected] of cases) {
  const decoder = new TextDecoder(label, options);
  const input = new Uint8Array(bytes);
  if (expected === invalid) {
    assert.throws(() => decoder.decode(input), { code: invalid, name: 'TypeError' }, label);
    // The decoder starts afresh after the error.
    assert.strictEqual(decoder.decode(new Uint8Array([0x41, 0])).charAt(0), 'A');
  } else {
    assert.strictEqual(decoder.decode(input), expected, `${label} ${bytes}`);
    assert.strictEqual(decoder.decode(input.buffer), expected, `${label} ${bytes} (buffer)`);
  }
}

const labels = [[' UTF8 ', 'utf-8'], ['\t\n\f\rutf8\n', 'utf-8'], ['unicode-1-1-utf-8', 'utf-8'],
                ['utf-16', 'utf-16le'], ['UTF-16BE', 'utf-16be'],
                ['ISO-8859-1', 'windows-1252'], ['us-ascii', 'windows-1252']];
for (const [label, encoding] of labels) {
  assert.strictEqual(new TextDecoder(label).encoding, encoding);
}
// Only ASCII whitespace is trimmed from a label.
for (const label of ['utf-32', '\u00a0utf-8', 'utf-8\u2028', '\vutf-8', '\ufeffutf-8']) {
  assert.throws(() => new TextDecoder(label),
                { code: 'ERR_ENCODING_NOT_SUPPORTED', name: 'RangeError' }, JSON.stringify(label));
}
assert.throws(() => new TextDecoder().decode('text'), { code: 'ERR_INVALID_ARG_TYPE' });
assert.strictEqual(new TextDecoder().decode(new DataView(utf8.buffer, 1, 3)), '€');
assert.strictEqual(new TextDecoder().decode(), '');

const encoder = new TextEncoder();
assert.strictEqual(encoder.encoding, 'utf-8');
assert.deepStrictEqual([...encoder.encode('\ud800')], [0xef, 0xbf, 0xbd]);
const room = new Uint8Array(5);
// A character that does not fit whole is not written at all.
assert.deepStrictEqual(encoder.encodeInto('ab€', room.subarray(0, 4)), { read: 2, written: 2 });
assert.deepStrictEqual(encoder.encodeInto('ab€', room), { read: 3, written: 5 });
