// @stdout copies ok
// @stdout stops ok
'use strict';
// pipeline() of a file read stream into a file write stream: the kernel
// copies the bytes where the copy writes what the streams would have (no
// read reaches the fs module's read), and the streams read and write as
// usual where it would not (append mode, a write position, a descriptor
// read from its own position). Either way the file holds the right bytes
// and both streams count them; a stream destroyed before or during the copy
// ends the pipeline with an error.
const fs = require('fs');
const { pipeline } = require('stream');
const { check, equal, tmpdir } = require('./fixtures/common');

const dir = tmpdir();
const data = Buffer.alloc(300001);
for (let i = 0; i < data.length; i++) data[i] = (i * 37 + (i >> 11)) & 255;
fs.writeFileSync(`${dir}/src`, data);
fs.writeFileSync(`${dir}/empty`, '');
const sparse = `${dir}/sparse`;
fs.writeFileSync(sparse, '');
fs.truncateSync(sparse, 130 * 2 ** 20);  // three slices of the kernel copy

// The fs module's reads, counted: a kernel copy makes none.
let reads = 0;
const read = fs.read;
fs.read = function(...args) {
  reads++;
  return read.apply(this, args);
};

function run(source, destination) {
  reads = 0;
  return new Promise((resolve) => pipeline(source, destination, (error) => {
    resolve({ error, reads, bytesRead: source.bytesRead, bytesWritten: destination.bytesWritten });
  }));
}

const all = data.length;
const cases = [
  // [name, source, destination options, expected file, bytes read, kernel copy]
  ['whole file', () => fs.createReadStream(`${dir}/src`), {}, data, all, true],
  ['a range', () => fs.createReadStream(`${dir}/src`, { start: 1000, end: 250000 }), {},
   data.subarray(1000, 250001), 249001, true],
  ['an empty file', () => fs.createReadStream(`${dir}/empty`), {}, Buffer.alloc(0), 0, true],
  ['append mode', () => fs.createReadStream(`${dir}/src`), { flags: 'a', before: 'head' },
   Buffer.concat([Buffer.from('head'), data]), all, false],
  ['a write position', () => fs.createReadStream(`${dir}/src`),
   { flags: 'r+', start: 4, before: 'headtail' }, Buffer.concat([Buffer.from('head'), data]),
   all, false],
  ['a descriptor at its own position', () => {
    const fd = fs.openSync(`${dir}/src`, 'r');
    fs.readSync(fd, Buffer.alloc(10));
    return fs.createReadStream(null, { fd });
  }, {}, data.subarray(10), all - 10, false],
];

async function copies() {
  for (const [name, source, options, expected, bytes, kernel] of cases) {
    const target = `${dir}/out`;
    fs.writeFileSync(target, options.before ?? 'old contents, longer than some results');
    const result = await run(source(), fs.createWriteStream(target, options));
    equal(result.error, undefined, `${name}: no error`);
    check(fs.readFileSync(target).equals(expected), `${name}: the bytes`);
    equal(result.bytesRead, bytes, `${name}: bytesRead`);
    equal(result.bytesWritten, bytes, `${name}: bytesWritten`);
    equal(result.reads === 0, kernel, `${name}: a kernel copy`);
  }
  const result = await run(fs.createReadStream(sparse), fs.createWriteStream('/dev/null'));
  equal(result.error, undefined, 'to /dev/null: no error');
  equal(result.bytesWritten, 130 * 2 ** 20, 'to /dev/null: bytesWritten');
  equal(result.reads, 0, 'to /dev/null: a kernel copy');
  console.log('copies ok');
}

async function stops() {
  // Destroyed before it opened.
  const early = fs.createWriteStream(`${dir}/early`);
  const pending = run(fs.createReadStream(sparse), early);
  early.destroy();
  equal((await pending).error?.code, 'ERR_STREAM_PREMATURE_CLOSE', 'destroyed before open');

  // Destroyed with an error while the copy runs: the error reaches the
  // callback, and both files close once the request under way is done.
  const source = fs.createReadStream(sparse);
  const destination = fs.createWriteStream('/dev/null');
  const closed = Promise.all([source, destination].map(
    (stream) => new Promise((resolve) => stream.on('close', resolve))));
  destination.on('open', () => setImmediate(() => source.destroy(new Error('stop'))));
  const { error } = await run(source, destination);
  equal(error?.message, 'stop', 'destroyed during the copy');
  await closed;
  console.log('stops ok');
}

copies().then(stops);
