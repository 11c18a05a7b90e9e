// @stdout done
'use strict';
// The callback forms take their callback last, whatever the number of
// optional arguments before it, and do so without array methods, which user
// code may have replaced.
const assert = require('assert');
const fs = require('fs');
const { tmpdir } = require('./fixtures/common');

const path = `${tmpdir()}/callbacks`;
fs.writeFileSync(path, 'abcdef');

// A missing or misplaced callback is refused before anything runs.
for (const call of [() => fs.close(), () => fs.read(), () => fs.stat(path),
  () => fs.open(path, 'r', 0o644, 'extra')]) {
  assert.throws(call, { code: 'ERR_INVALID_ARG_TYPE' });
}

// Makes the call with the array methods replaced.
function hijacked(call) {
  const { pop, push, shift } = Array.prototype;
  Array.prototype.pop = Array.prototype.shift = () => 'hijacked';
  Array.prototype.push = () => { throw new Error('hijacked'); };
  try {
    call();
  } finally {
    Object.assign(Array.prototype, { pop, push, shift });
  }
}

hijacked(() => fs.open(path, (error, fd) => {
  assert.strictEqual(error, null);
  const buffer = Buffer.alloc(6);
  hijacked(() => fs.read(fd, buffer, 1, 3, 2, (error, count, given) => {
    assert.strictEqual(error, null);
    assert.strictEqual(count, 3);
    assert.strictEqual(given, buffer);
    assert.strictEqual(buffer.toString('latin1', 1, 4), 'cde');
    hijacked(() => fs.read(fd, (error, count, own) => {
      assert.strictEqual(error, null);
      assert.strictEqual(own.length, 16384);
      hijacked(() => fs.fstat(fd, { bigint: true }, (error, stats) => {
        assert.strictEqual(error, null);
        assert.strictEqual(stats.size, 6n);
        hijacked(() => fs.close(fd, (error) => {
          assert.strictEqual(error, null);
          console.log('done');
        }));
      }));
    }));
  }));
}));
