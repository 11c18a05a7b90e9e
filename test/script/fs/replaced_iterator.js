// @stdout done
'use strict';
// The file-system module loaded and used after user code replaced the array
// iterator (and Array.prototype.pop): its forms are all there, take the
// arguments they took, and its coded errors still say what was wanted. The
// shared fixtures are not used: they would load the module too early.
const assert = require('assert');

const { pop } = Array.prototype;
const realIterator = Array.prototype[Symbol.iterator];
Array.prototype[Symbol.iterator] = function* hijacked() { yield 'hijacked'; };
Array.prototype.pop = () => 'hijacked';

const fs = require('fs');
const fsp = require('fs/promises');
const dir = fs.mkdtempSync(`${process.env.TMPDIR || '/tmp'}/fesk-iterator-`);
const file = `${dir}/data`;
fs.writeFileSync(file, 'abcdef');

const seen = {};
const fd = fs.openSync(file, 'r+');
const buffer = Buffer.alloc(6);
seen.readCount = fs.readSync(fd, buffer, 1, 3, 2);
seen.readText = buffer.toString('latin1', 1, 4);
seen.writeCount = fs.writeSync(fd, Buffer.from('XYZ'), 1, 2, 4);
seen.dirents = fs.readdirSync(dir, { withFileTypes: true });
try {
  fs.readSync(fd, 'not a view');
} catch (error) {
  seen.error = error;
}

fs.read(fd, Buffer.alloc(8), 0, 8, 0, async (error, count, given) => {
  seen.callback = { error, count, text: given.toString('latin1', 0, count) };
  const handle = await fsp.open(file, 'r');
  const { bytesRead, buffer: filled } = await handle.read(Buffer.alloc(4), 0, 4, 2);
  seen.promise = filled.toString('latin1', 0, bytesRead);
  await handle.close();
  seen.names = await fsp.readdir(dir, { withFileTypes: true });
  fs.closeSync(fd);
  await fsp.rename(file, `${dir}/renamed`);
  // The whole-file callback forms, whose callback comes after optional
  // arguments.
  const settle = (resolve, reject) => (error, value) => (error ? reject(error) : resolve(value));
  seen.readFile = await new Promise((resolve, reject) => {
    fs.readFile(`${dir}/renamed`, 'latin1', settle(resolve, reject));
  });
  await new Promise((resolve, reject) => fs.rm(dir, { recursive: true }, settle(resolve, reject)));

  Array.prototype[Symbol.iterator] = realIterator;
  Array.prototype.pop = pop;
  assert.strictEqual(seen.readCount, 3);
  assert.strictEqual(seen.readText, 'cde');
  assert.strictEqual(seen.writeCount, 2);
  for (const entries of [seen.dirents, seen.names]) {
    assert.deepStrictEqual(entries.map((entry) => [entry.name, entry.isFile()]), [['data', true]]);
  }
  assert.strictEqual(seen.error.code, 'ERR_INVALID_ARG_TYPE');
  assert.match(seen.error.message, /"buffer" argument must be an instance of Buffer, TypedArray/);
  assert.deepStrictEqual(seen.callback, { error: null, count: 6, text: 'abcdYZ' });
  assert.strictEqual(seen.promise, 'cdYZ');
  assert.strictEqual(seen.readFile, 'abcdYZ');
  assert.strictEqual(fs.existsSync(dir), false);
  console.log('done');
});
