// @stdout ok
'use strict';
// Bad arguments are refused with a coded error before anything reaches the
// binding (which would abort on them): thrown by the synchronous and
// callback forms, as a rejection by the promise forms.
const fs = require('fs');
const { equal, fails, tmpdir } = require('./fixtures/common');

const dir = tmpdir();
const file = `${dir}/file`;
fs.closeSync(fs.openSync(file, 'w'));
const noop = () => {};

const cases = [
  [() => fs.statSync(42), 'ERR_INVALID_ARG_TYPE'],
  [() => fs.statSync(`${dir}\u0000x`), 'ERR_INVALID_ARG_VALUE'],
  [() => fs.statSync(file, { bigint: 1 }), 'ERR_INVALID_ARG_TYPE'],
  [() => fs.stat(file), 'ERR_INVALID_ARG_TYPE'],  // no callback
  [() => fs.openSync(file, 'bogus'), 'ERR_INVALID_ARG_VALUE'],
  [() => fs.openSync(file, 'r', '9'), 'ERR_INVALID_ARG_VALUE'],
  [() => fs.readSync(-1, new Uint8Array(1)), 'ERR_OUT_OF_RANGE'],
  [() => fs.readSync(0, [1, 2]), 'ERR_INVALID_ARG_TYPE'],
  [() => fs.readSync(0, new Uint8Array(4), 5), 'ERR_OUT_OF_RANGE'],
  [() => fs.readSync(0, new Uint8Array(4), 2, 3), 'ERR_OUT_OF_RANGE'],
  [() => fs.readSync(0, new Uint8Array(4), 0, 1, 1.5), 'ERR_OUT_OF_RANGE'],
  [() => fs.readSync(0, new Uint8Array(4), 0, 1, 2n ** 64n), 'ERR_OUT_OF_RANGE'],
  [() => fs.writeSync(1, 'abc', 0, 'hex'), 'ERR_INVALID_ARG_VALUE'],
  [() => fs.writeSync(1, 'abc', 0, 'klingon'), 'ERR_INVALID_ARG_VALUE'],
  [() => fs.writevSync(1, [new Uint8Array(1), 'x']), 'ERR_INVALID_ARG_TYPE'],
  [() => fs.chownSync(file, 2 ** 32, 0), 'ERR_OUT_OF_RANGE'],
  [() => fs.chownSync(file, 0, -2), 'ERR_OUT_OF_RANGE'],
  [() => fs.fchownSync(2 ** 31, 0, 0), 'ERR_OUT_OF_RANGE'],
  [() => fs.utimesSync(file, NaN, 0), 'ERR_OUT_OF_RANGE'],
  [() => fs.utimesSync(file, {}, 0), 'ERR_INVALID_ARG_TYPE'],
  [() => fs.copyFileSync(file, `${file}2`, 64), 'ERR_OUT_OF_RANGE'],
  [() => fs.symlinkSync(file, `${file}3`, 'folder'), 'ERR_INVALID_ARG_VALUE'],
  [() => fs.mkdirSync(`${dir}/d`, { recursive: 'yes' }), 'ERR_INVALID_ARG_TYPE'],
  [() => fs.accessSync(file, 8), 'ERR_OUT_OF_RANGE'],
  [() => fs.ftruncateSync(0, -1), 'ERR_OUT_OF_RANGE'],
  [() => fs.opendirSync(dir, { bufferSize: 65537 }), 'ERR_OUT_OF_RANGE'],
  [() => fs.mkdtemp(42, noop), 'ERR_INVALID_ARG_TYPE'],
  [() => fs.promises.stat(42), 'ERR_INVALID_ARG_TYPE'],
  [() => fs.promises.chown(file, 1.5, 0), 'ERR_OUT_OF_RANGE'],
  [async () => (await fs.promises.open(file)).read(new Uint8Array(1), 2), 'ERR_OUT_OF_RANGE'],
];

(async () => {
  for (const [attempt, code] of cases) await fails(attempt, { code }, String(attempt));
  // A promise form rejects rather than throws.
  let thrown = false;
  const pending = (() => { try { return fs.promises.rename(1, 2); } catch { thrown = true; } })();
  equal(thrown, false, 'the promise form does not throw');
  await fails(() => pending, { code: 'ERR_INVALID_ARG_TYPE' }, 'it rejects');
  console.log('ok');
})().catch((error) => {
  console.log(error.stack);
  process.exitCode = 1;
});
