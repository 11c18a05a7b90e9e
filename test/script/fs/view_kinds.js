// @stdout sync ok
// @stdout callback ok
'use strict';
// Reads and writes through every kind of view (a data view and a wider typed
// array over part of a buffer count their offset and length in bytes), and
// writes given an options object, in the synchronous and callback forms.
const assert = require('assert');
const fs = require('fs');
const { tmpdir } = require('./fixtures/common');

const file = `${tmpdir()}/view-kinds`;
const bytes = (view) => Buffer.from(view.buffer, view.byteOffset, view.byteLength).toString();

// [what, the view to write, its write arguments, the bytes written, the file after]
const cases = [
  ['data view', () => new DataView(Buffer.from('xxabcdefyy').buffer, 2, 6), [1, 4, 0], 4, 'bcde'],
  ['typed array', () => new Uint16Array(Buffer.from('xxabcdef').buffer, 2, 3), [2, 2, 0], 2, 'cd'],
  ['options', () => Buffer.from('abcdef'), [{ offset: 3, length: 2, position: 1 }], 2, '\0de'],
];

function syncScenario() {
  for (const [what, make, args, count, after] of cases) {
    const fd = fs.openSync(file, 'w+');
    assert.strictEqual(fs.writeSync(fd, make(), ...args), count, what);
    assert.strictEqual(fs.readFileSync(file, 'latin1'), after, what);
    const back = new DataView(new ArrayBuffer(8), 2, 4);
    assert.strictEqual(fs.readSync(fd, back, 1, 2, after.length - 2), 2, `${what}: read`);
    assert.strictEqual(bytes(back), `\0${after.slice(-2)}\0`, `${what}: read`);
    fs.closeSync(fd);
  }
  console.log('sync ok');
}

function callbackScenario(index) {
  if (index === cases.length) return console.log('callback ok');
  const [what, make, args, count, after] = cases[index];
  const view = make();
  fs.open(file, 'w+', (error, fd) => {
    assert.strictEqual(error, null);
    fs.write(fd, view, ...args, (error, written, given) => {
      assert.strictEqual(error, null);
      assert.deepStrictEqual([written, given, fs.readFileSync(file, 'latin1')],
                             [count, view, after], what);
      const back = new Uint32Array(2);
      fs.read(fd, back, 4, 2, after.length - 2, (error, read, into) => {
        assert.strictEqual(error, null);
        assert.deepStrictEqual([read, into, bytes(back)],
                               [2, back, `\0\0\0\0${after.slice(-2)}\0\0`], `${what}: read`);
        fs.close(fd, (error) => {
          assert.strictEqual(error, null);
          callbackScenario(index + 1);
        });
      });
    });
  });
}

syncScenario();
callbackScenario(0);
