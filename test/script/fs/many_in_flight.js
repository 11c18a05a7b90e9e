// @stdout 800 results checked
'use strict';
// Hundreds of file operations in flight at once, callbacks and promises
// mixed, of many kinds, a quarter of them failing: the pool finishes them
// in any order, but every result must reach its own request.
const fs = require('fs');
const { equal, tmpdir } = require('./fixtures/common');

const dir = tmpdir();
const count = 100;
const text = (i) => `file ${i};`.repeat(i + 1);
for (let i = 0; i < count; i++) fs.writeFileSync(`${dir}/f${i}`, text(i));
fs.mkdirSync(`${dir}/d`);
for (const name of ['a', 'b', 'c']) fs.writeFileSync(`${dir}/d/${name}`, name);

// Each call as a promise of [error, value], in the form asked for.
const viaCallback = (fn, ...args) =>
  new Promise((resolve) => fn(...args, (error, value) => resolve([error, value])));
const viaPromise = (promise) => promise.then((value) => [null, value], (error) => [error]);

function ok([error, value], what) {
  equal(error, null, `${what}: no error`);
  return value;
}
function failed([error], code, path, what) {
  equal(error && error.code, code, `${what}: error code`);
  equal(error.path, path, `${what}: error path`);
}

const checks = [];
for (let i = 0; i < count; i++) {
  const path = `${dir}/f${i}`;
  const missing = `${dir}/missing${i}`;
  const usePromise = i % 2 === 0;
  const call = (name, ...args) =>
    (usePromise ? viaPromise(fs.promises[name](...args)) : viaCallback(fs[name], ...args));

  checks.push(call('stat', path).then((r) => equal(ok(r, 'stat').size, text(i).length, 'size')));
  checks.push(call('readFile', path, 'latin1').then((r) => equal(ok(r, 'readFile'), text(i),
                                                                  `contents of f${i}`)));
  checks.push(call('readdir', `${dir}/d`).then((r) => equal(ok(r, 'readdir').sort().join(),
                                                             'a,b,c', 'entries')));
  checks.push(call('realpath', `${dir}/d/../f${i}`).then((r) => equal(ok(r, 'realpath'), path,
                                                                       'realpath')));
  checks.push(call('writeFile', `${dir}/w${i}`, `written ${i}`)
                  .then((r) => ok(r, 'writeFile'))
                  .then(() => call('readFile', `${dir}/w${i}`, 'latin1'))
                  .then((r) => equal(ok(r, 'read back'), `written ${i}`, 'written')));
  checks.push(call('stat', missing).then((r) => failed(r, 'ENOENT', missing, 'stat')));
  checks.push(call('open', missing, 'r').then((r) => failed(r, 'ENOENT', missing, 'open')));
  checks.push(call('rename', missing, `${dir}/x${i}`).then((r) => failed(r, 'ENOENT', missing,
                                                                          'rename')));
}
// A positioned read on descriptors, every callback one at a time.
let reads = 0;
for (let i = 0; i < count; i++) {
  fs.open(`${dir}/f${i}`, 'r', (error, fd) => {
    equal(error, null, 'open');
    const buffer = Buffer.alloc(4);
    fs.read(fd, buffer, 0, 4, 1, (error, n) => {
      equal(error, null, 'read');
      equal(buffer.toString('latin1', 0, n), text(i).slice(1, 5), 'positioned read');
      fs.close(fd, (error) => {
        equal(error, null, 'close');
        reads++;
      });
    });
  });
}
Promise.all(checks).then(() => {
  process.on('exit', () => equal(reads, count, 'descriptor reads'));
  console.log(`${checks.length} results checked`);
});
