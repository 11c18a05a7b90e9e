// @exit 7
// @stdout exiting
// @timeout 10
'use strict';
// process.exit from a callback while reads are still in flight, one of them
// an open of a FIFO that no writer will ever open, which holds its pool
// thread for ever: the process ends at once with the code given.
const fs = require('fs');
const { execFileSync } = require('child_process');
const { tmpdir } = require('./fixtures/common');

const dir = tmpdir();
execFileSync('mkfifo', [`${dir}/fifo`]);
fs.writeFileSync(`${dir}/data`, 'x'.repeat(1 << 20));
fs.open(`${dir}/fifo`, 'r', () => {
  throw new Error('the FIFO was opened');
});
for (let i = 0; i < 200; i++) fs.readFile(`${dir}/data`, () => {});
fs.promises.readFile(`${dir}/data`);
fs.stat(dir, () => {
  console.log('exiting');
  process.exit(7);
});
