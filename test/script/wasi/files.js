// @args --wasi
// @stdout read: first line
// @stdout size: 21
// @stdout done
'use strict';
// A guest reads, writes, seeks, appends, renames and makes and removes a
// directory under its preopened folder; the host sees the result.
const fs = require('fs');
const { assert, run, scratch } = require('./fixtures/guest');

const dir = scratch();
fs.writeFileSync(`${dir}/in.txt`, 'first line\nsecond line\n');
assert.strictEqual(run('files', { preopens: { '/data': dir } }), 0);
assert.strictEqual(fs.readFileSync(`${dir}/renamed.txt`, 'utf8'), 'hello WASI!\nappended\n');
assert.deepStrictEqual(fs.readdirSync(dir).sort(), ['in.txt', 'renamed.txt']);
