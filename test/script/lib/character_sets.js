'use strict';
// Files in legacy character sets read back through TextDecoder (whole, byte
// by byte, refused in fatal mode) and the text converted between byte
// encodings by buffer.transcode.
const assert = require('assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { transcode } = require('buffer');

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'fesk-charsets-'));
process.on('exit', () => fs.rmSync(dir, { recursive: true }));

// [label, encoding name, bytes, text]
const files = [
  ['latin2', 'iso-8859-2', [0xaf, 0xf3, 0xb3, 0xe6, 0x20, 0x41], 'Żółć A'],
  ['sjis', 'shift_jis', [0x93, 0xfa, 0x96, 0x7b, 0x8c, 0xea, 0x41, 0xb1], '日本語Aｱ'],
  ['cp1252', 'windows-1252', [0x80, 0x93, 0x78, 0x94], '€“x”'],
  ['koi8-r', 'koi8-r', [0xf0, 0xd2, 0xc9], 'При'],
  ['big5', 'big5', [0xa4, 0xa4, 0xa4, 0xe5], '中文'],
  ['ks_c_5601-1987', 'euc-kr', [0xc7, 0xd1, 0xb1, 0xdb], '한글'],
  ['gb18030', 'gb18030', [0x81, 0x30, 0x81, 0x30, 0xd6, 0xd0], '\u0080中'],
  ['csiso2022jp', 'iso-2022-jp', [0x1b, 0x24, 0x42, 0x46, 0x7c, 0x1b, 0x28, 0x42, 0x61], '日a'],
  ['x-user-defined', 'x-user-defined', [0x61, 0x80, 0xff], 'a\uf780\uf7ff'],
];

for (const [label, name, bytes, text] of files) {
  const file = path.join(dir, `${name}.txt`);
  fs.writeFileSync(file, Buffer.from(bytes));
  const data = fs.readFileSync(file);
  const decoder = new TextDecoder(` ${label.toUpperCase()}\n`);
  assert.strictEqual(decoder.encoding, name);
  assert.strictEqual(decoder.decode(data), text, name);
  // Byte by byte: a character cut by the chunks waits for its last byte.
  let streamed = '';
  for (const byte of data) streamed += decoder.decode(new Uint8Array([byte]), { stream: true });
  assert.strictEqual(streamed + decoder.decode(), text, `${name} byte by byte`);
}

// Bytes a character set cannot read: U+FFFD, or an error in fatal mode
// after which the decoder starts afresh. A character cut at the end of the
// stream is such bytes too.
const sjis = new TextDecoder('shift_jis');
assert.strictEqual(sjis.decode(new Uint8Array([0xa0, 0x41])), '\ufffdA');
assert.strictEqual(sjis.decode(new Uint8Array([0x93])), '\ufffd');
assert.strictEqual(sjis.decode(new Uint8Array([0x93, 0xfa])), '日');
const fatal = new TextDecoder('shift_jis', { fatal: true });
assert.strictEqual(fatal.fatal, true);
assert.throws(() => fatal.decode(new Uint8Array([0x93, 0xfa, 0x93])),
              { code: 'ERR_ENCODING_INVALID_ENCODED_DATA', name: 'TypeError' });
assert.strictEqual(fatal.decode(new Uint8Array([0x93]), { stream: true }), '');
assert.throws(() => fatal.decode(new Uint8Array([0x20])), { code: 'ERR_ENCODING_INVALID_ENCODED_DATA' });
assert.strictEqual(fatal.decode(new Uint8Array([0x96, 0x7b])), '本');
// A character set's own U+FEFF is text, not a byte order mark.
assert.strictEqual(new TextDecoder('gb18030').decode(new Uint8Array([0x84, 0x31, 0x95, 0x33])),
                   '\ufeff');
// The web's "replacement" labels and unknown ones are refused.
for (const label of ['iso-2022-kr', 'replacement', 'hz-gb-2312', 'ebcdic']) {
  assert.throws(() => new TextDecoder(label), { code: 'ERR_ENCODING_NOT_SUPPORTED' }, label);
}

// transcode: between ascii, latin1, utf16le and utf8; what a one-byte
// target cannot hold becomes '?'.
const latin2 = new TextDecoder('latin2').decode(fs.readFileSync(path.join(dir, 'iso-8859-2.txt')));
const utf8 = Buffer.from(latin2);
const utf16 = transcode(utf8, 'utf8', 'ucs2');
assert.deepStrictEqual(utf16, Buffer.from(latin2, 'utf16le'));
assert.deepStrictEqual(transcode(utf16, 'utf16le', 'utf-8'), utf8);
assert.strictEqual(transcode(utf8, 'utf8', 'latin1').toString('latin1'), '?ó?? A');
assert.strictEqual(transcode(utf16, 'ucs2', 'ascii').toString('latin1'), '???? A');
assert.strictEqual(transcode(Buffer.from([0xe9]), 'latin1', 'utf8').toString(), 'é');
assert.strictEqual(transcode(Buffer.alloc(0), 'utf8', 'hex').length, 0);
assert.throws(() => transcode(utf8, 'utf8', 'hex'),
              { code: 'U_ILLEGAL_ARGUMENT_ERROR', message: 'Unable to transcode Buffer [U_ILLEGAL_ARGUMENT_ERROR]' });
assert.throws(() => transcode('text', 'utf8', 'ucs2'), { code: 'ERR_INVALID_ARG_TYPE' });
