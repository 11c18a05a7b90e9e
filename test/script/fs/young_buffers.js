// @stdout reads ok
// @stdout untouched bytes ok
// @stdout random fill ok
'use strict';
// Fresh small buffers (which the engine may keep with its young objects,
// without an array buffer of their own) filled on the thread pool: the bytes
// land whole when minor collections run during the read, when the script
// gives the buffer its array buffer meanwhile, and when the file is shorter
// than the buffer (the tail keeps its bytes); bytes the read does not fill
// keep what the script wrote there meanwhile; random bytes the same way.
const assert = require('assert');
const crypto = require('crypto');
const fs = require('fs');
const { tmpdir } = require('./fixtures/common');

const file = `${tmpdir()}/young-buffers`;
const content = Buffer.alloc(6000);
for (let i = 0; i < content.length; i++) content[i] = (i * 7 + 3) & 0xff;
fs.writeFileSync(file, content);

// Enough short-lived objects for a few minor collections.
function churn() {
  let last;
  for (let i = 0; i < 200000; i++) last = { i, list: [i] };
  return last.i;
}

// The last of many allocations, so that it comes from compiled code.
function freshBuffer(size, fill) {
  let buffer;
  for (let i = 0; i < 3000; i++) buffer = Buffer.allocUnsafe(size);
  return buffer.fill(fill);
}

// [buffer size, file position, what happens while the read runs]
const cases = [];
for (const size of [16, 200, 3000, 4096, 5000]) {
  cases.push([size, 0, 'collections'], [size, 0, 'array buffer'], [size, 5990, 'short file']);
}

function readCase(fd, index) {
  if (index === cases.length) {
    console.log('reads ok');
    return untouchedCase(fd, 0);
  }
  const [size, position, during] = cases[index];
  const what = `${size} bytes at ${position}, ${during}`;
  const buffer = freshBuffer(size, 0xaa);
  fs.read(fd, buffer, 0, size, position, (error, read) => {
    assert.strictEqual(error, null, what);
    const expected = Buffer.alloc(size, 0xaa);
    content.copy(expected, 0, position, position + read);
    assert.strictEqual(read, Math.min(size, content.length - position), what);
    assert.deepStrictEqual(buffer, expected, what);
    const whole = new Uint8Array(buffer.buffer, buffer.byteOffset, buffer.length);
    assert.deepStrictEqual(Buffer.from(whole), expected, `${what}: through its array buffer`);
    readCase(fd, index + 1);
  });
  if (during === 'array buffer') assert.strictEqual(buffer.buffer.byteLength >= size, true);
  churn();
}

// A read of 100 bytes at offset 10 that finds only 10 bytes left in the
// file, while the script writes before, inside and after that range.
const untouchedCases = [
  () => freshBuffer(64, 0),
  () => freshBuffer(3000, 0),
  () => freshBuffer(4096, 0),
  () => Buffer.from(new ArrayBuffer(64)),
];

function untouchedCase(fd, index) {
  if (index === untouchedCases.length) {
    fs.closeSync(fd);
    console.log('untouched bytes ok');
    return randomCase();
  }
  const buffer = untouchedCases[index]();
  const size = buffer.length;
  fs.read(fd, buffer, 10, 50, 5990, (error, read) => {
    assert.strictEqual(error, null);
    assert.strictEqual(read, 10);
    assert.deepStrictEqual(buffer.subarray(10, 20), content.subarray(5990), `${size}`);
    assert.deepStrictEqual([buffer[0], buffer[30], buffer[size - 1]], [1, 3, 2], `${size}`);
    untouchedCase(fd, index + 1);
  });
  buffer[0] = 1;
  buffer[30] = 3;
  buffer[size - 1] = 2;
}

function randomCase() {
  const buffer = freshBuffer(64, 0);
  crypto.randomFill(buffer, (error, filled) => {
    assert.strictEqual(error, null);
    assert.strictEqual(filled, buffer);
    assert.notDeepStrictEqual(buffer, Buffer.alloc(64));
    console.log('random fill ok');
  });
  churn();
}

readCase(fs.openSync(file, 'r'), 0);
