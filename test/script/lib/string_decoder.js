'use strict';
// StringDecoder: characters cut between chunks come out whole, the end
// flushes what is left, and each encoding keeps its own unit.
const assert = require('assert');
const { StringDecoder } = require('string_decoder');

// [encoding, chunks (byte arrays), expected pieces from write..., end()]
const cases = [
  ['utf8', [[0xe2], [0x82], [0xac, 0x41]], ['', '', '€A', '']],
  ['utf8', [[0xf0, 0x9f], [0x98, 0x80]], ['', '😀', '']],
  ['utf8', [[0x41, 0xe2, 0x82]], ['A', '\ufffd']],
  ['utf16le', [[0x3d], [0xd8, 0x00], [0xde]], ['', '', '😀', '']],
  ['ucs2', [[0x41, 0x00, 0x42]], ['A', '']],
  ['base64', [[0x68, 0x65, 0x6c, 0x6c], [0x6f]], ['aGVs', '', 'bG8=']],
  ['base64', [[0x68]], ['', 'aA==']],
  ['hex', [[0x00, 0xff]], ['00ff', '']],
  ['latin1', [[0xe9]], ['é', '']],
];
for (const [encoding, chunks, expected] of cases) {
  const decoder = new StringDecoder(encoding);
  const pieces = chunks.map((chunk) => decoder.write(Buffer.from(chunk)));
  pieces.push(decoder.end());
  assert.deepStrictEqual(pieces, expected, `${encoding} ${JSON.stringify(chunks)}`);
}

const decoder = new StringDecoder();
assert.strictEqual(decoder.encoding, 'utf8');
assert.strictEqual(decoder.write('as is'), 'as is');
assert.strictEqual(decoder.write(new Uint16Array([0x4241])), 'AB');
assert.strictEqual(decoder.end(Buffer.from([0xc3, 0xa9])), 'é');
// After end() the decoder starts afresh.
assert.strictEqual(decoder.write(Buffer.from('x')), 'x');
assert.strictEqual(new StringDecoder('UCS-2').encoding, 'utf16le');
assert.throws(() => new StringDecoder('nope'), { code: 'ERR_UNKNOWN_ENCODING' });
assert.throws(() => decoder.write(5), { code: 'ERR_INVALID_ARG_TYPE' });

// StringDecoder is a function that an older-style subclass calls on its own
// object (as a widespread charset library does), and each such object keeps
// its own state; a receiver that was never made by it is refused.
function CharsetDecoder(encoding) {
  StringDecoder.call(this, encoding);
}
CharsetDecoder.prototype = StringDecoder.prototype;
const first = new CharsetDecoder('utf8');
const second = new CharsetDecoder('utf16le');
assert.strictEqual(first.write(Buffer.from([0xe2, 0x82])), '');
assert.strictEqual(second.write(Buffer.from([0x41])), '');
assert.strictEqual(first.end(Buffer.from([0xac])), '€');
assert.strictEqual(second.end(Buffer.from([0x00])), 'A');
assert.strictEqual(second.encoding, 'utf16le');
assert.throws(() => StringDecoder.prototype.write.call({}, Buffer.from('x')),
              { code: 'ERR_INVALID_THIS' });
assert.throws(() => StringDecoder.call(undefined, 'utf8'), { code: 'ERR_INVALID_THIS' });
