// @args --wasi
// @stdout open /data/../outside/secret: Capabilities insufficient
// @stdout open /data/out/secret: Capabilities insufficient
// @stdout open /data/sub/../../outside/secret: Capabilities insufficient
// @stdout open /etc/passwd: Capabilities insufficient
// @stdout open ../outside/secret: Capabilities insufficient
// @stdout mkdir /data/../escaped: Capabilities insufficient
// @stdout symlink: made
// @stdout open /data/mine: Capabilities insufficient
'use strict';
// A guest that tries to leave its preopened folder: through "..", through a
// link the host left there, through an absolute path, and through a link it
// makes itself. Every attempt fails, and nothing appears outside.
const fs = require('fs');
const { assert, run, scratch } = require('./fixtures/guest');

const dir = scratch();
fs.mkdirSync(`${dir}/data`);
fs.mkdirSync(`${dir}/data/sub`);
fs.mkdirSync(`${dir}/outside`);
fs.writeFileSync(`${dir}/outside/secret`, 'secret');
fs.symlinkSync('../outside', `${dir}/data/out`);
assert.strictEqual(run('escape', { preopens: { '/data': `${dir}/data` } }), 0);
assert.deepStrictEqual(fs.readdirSync(dir).sort(), ['data', 'outside']);
assert.deepStrictEqual(fs.readdirSync(`${dir}/outside`), ['secret']);
