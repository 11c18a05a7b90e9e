// @stdout parts ok
'use strict';
// Reads that fill parts of one small fresh buffer at the same time: each
// puts back only the bytes it read, so neither a neighbouring read's
// bytes nor what script stores beside the range meanwhile are undone. (A
// small buffer's bytes may be lent to the thread pool as a copy.)
const assert = require('assert');
const fs = require('fs');
const { tmpdir } = require('./fixtures/common');

const file = `${tmpdir()}/buffer-parts`;
const content = Buffer.alloc(4096);
for (let i = 0; i < content.length; i++) content[i] = (i * 7 + 3) & 0xff;
fs.writeFileSync(file, content);
const fd = fs.openSync(file, 'r');

// The last of many allocations, so that it comes from compiled code; set
// by element (fill may give it an array buffer of its own).
function freshBuffer(size, byte) {
  let buffer;
  for (let i = 0; i < 3000; i++) buffer = Buffer.allocUnsafe(size);
  for (let i = 0; i < size; i++) buffer[i] = byte;
  return buffer;
}

// Each size is read in four quarters at once; the last quarter's read is
// short by 8 bytes, which script sets meanwhile.
async function readParts(size) {
  const buffer = freshBuffer(size, 0xaa);
  const quarter = size / 4;
  const reads = [];
  for (let k = 0; k < 4; k++) {
    const length = k === 3 ? quarter - 8 : quarter;
    reads.push(new Promise((resolve, reject) => {
      fs.read(fd, buffer, k * quarter, length, k * quarter, (error, read) => {
        if (error) reject(error);
        else resolve(read);
      });
    }));
  }
  for (let i = size - 8; i < size; i++) buffer[i] = 0x55;
  assert.deepStrictEqual(await Promise.all(reads), [quarter, quarter, quarter, quarter - 8]);
  const expected = Buffer.alloc(size, 0x55);
  content.copy(expected, 0, 0, size - 8);
  assert.deepStrictEqual(buffer, expected, `${size} bytes`);
}

(async () => {
  for (const size of [48, 200, 2048, 4096]) await readParts(size);
  console.log('parts ok');
  fs.closeSync(fd);
})();
