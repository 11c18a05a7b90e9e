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

const dir = tmpdir();
const file = `${dir}/watched`;
// Puts new contents in place at once: the watcher polls on another thread
// and must never see a file half written.
function put(text, seconds) {
  fs.writeFileSync(`${dir}/next`, text);
  fs.utimesSync(`${dir}/next`, seconds, seconds);
  fs.renameSync(`${dir}/next`, file);
}
const steps = [
  (cur) => {
    console.log('missing', cur.size, cur.isFile());
    put('abc', 1000);
  },
  (cur, prev) => {
    console.log('created', cur.size, cur.isFile(), prev.size);
    put('abcdef', 2000);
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
  put('x', 3000);
  const watcher = fs.watchFile(file, { interval: 10, bigint: true }, (cur) => {});
  watcher.once('change', (cur, prev) => {
    console.log(typeof cur.size, typeof prev.mtimeMs);
    fs.unwatchFile(file);
    errors();
  });
  setTimeout(() => put('xy', 4000), 30);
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
