// @stdout missing 0 false
// @stdout created 3 true 0
// @stdout changed 6 3
// @stdout removed 0 6
// @stdout bigint bigint
// @stdout errors ok
'use strict';
// fs.watchFile polls a path and reports each change with the new and the
// previous Stats: a missing path once as all zero, then its creation, a
// change and its removal; unwatchFile stops it (the program then ends), a
// watcher that is not persistent does not keep the program alive, and
// bigint gives BigInt numbers.
const fs = require('fs');
const { fails, tmpdir } = require('./fixtures/common');

const file = `${tmpdir()}/watched`;
const steps = [
  (cur) => {
    console.log('missing', cur.size, cur.isFile());
    fs.writeFileSync(file, 'abc');
  },
  (cur, prev) => {
    console.log('created', cur.size, cur.isFile(), prev.size);
    // A later modification time as well, so the change shows however
    // coarse the file system's clock is.
    fs.writeFileSync(file, 'abcdef');
    fs.utimesSync(file, 1000, 2000);
  },
  (cur, prev) => {
    console.log('changed', cur.size, prev.size);
    fs.unlinkSync(file);
  },
  (cur, prev) => {
    console.log('removed', cur.size, prev.size);
    fs.unwatchFile(file);
    bigints();
  },
];
fs.watchFile(file, { interval: 10 }, (cur, prev) => steps.shift()(cur, prev));

function bigints() {
  fs.writeFileSync(file, 'x');
  const watcher = fs.watchFile(file, { interval: 10, bigint: true }, (cur) => {});
  watcher.once('change', (cur, prev) => {
    console.log(typeof cur.size, typeof prev.mtimeMs);
    fs.unwatchFile(file);
    errors();
  });
  setTimeout(() => {
    fs.appendFileSync(file, 'y');
    fs.utimesSync(file, 3000, 4000);
  }, 30);
}

async function errors() {
  await fails(() => fs.watchFile(file), { code: 'ERR_INVALID_ARG_TYPE' }, 'no listener');
  await fails(() => fs.watchFile(file, { interval: -1 }, () => {}), { code: 'ERR_OUT_OF_RANGE' },
              'negative interval');
  await fails(() => fs.watchFile(file, { persistent: 1 }, () => {}),
              { code: 'ERR_INVALID_ARG_TYPE' }, 'persistent not a boolean');
  await fails(() => fs.watchFile(7, () => {}), { code: 'ERR_INVALID_ARG_TYPE' }, 'a number');
  console.log('errors ok');
  // Not persistent: the program ends with this watcher still polling.
  fs.watchFile(file, { persistent: false, interval: 10 }, () => {});
}
