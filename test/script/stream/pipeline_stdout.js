// @stdout one
// @stdout TWO
// @stdout done: no error
// @stdout stdout still open
'use strict';
// A pipeline into process.stdout writes everything before it calls back,
// and leaves standard output open: the program goes on writing to it.
const { Readable, pipeline } = require('stream');

pipeline(
  Readable.from(['one\n', 'two\n']),
  async function* (source) {
    for await (const line of source) yield line === 'two\n' ? 'TWO\n' : line;
  },
  process.stdout,
  (err) => {
    console.log(`done: ${err ? err.message : 'no error'}`);
    process.stdout.write('stdout still open\n');
  });
