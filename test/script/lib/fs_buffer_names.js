'use strict';
// The file-system calls that return names give Buffers for the 'buffer'
// encoding, in all three forms.
const assert = require('assert');
const fs = require('fs');
const path = require('path');

const dir = fs.mkdtempSync(path.join(require('os').tmpdir(), 'names-'));
fs.closeSync(fs.openSync(`${dir}/fïle`, 'w'));
fs.symlinkSync('target', `${dir}/link`);

(async () => {
  const listed = fs.readdirSync(dir, { encoding: 'buffer' });
  assert.deepStrictEqual(listed.map(String).sort(), ['fïle', 'link']);
  assert.ok(listed.every(Buffer.isBuffer));
  const entries = fs.readdirSync(dir, { encoding: 'buffer', withFileTypes: true });
  assert.ok(entries.every((entry) => Buffer.isBuffer(entry.name)));
  assert.deepStrictEqual(fs.readlinkSync(`${dir}/link`, 'buffer'), Buffer.from('target'));
  assert.deepStrictEqual(await fs.promises.readlink(`${dir}/link`, 'buffer'),
                         Buffer.from('target'));
  const viaCallback = await new Promise((resolve, reject) => {
    fs.realpath(dir, { encoding: 'buffer' }, (error, result) => {
      if (error) reject(error);
      else resolve(result);
    });
  });
  assert.deepStrictEqual(viaCallback, Buffer.from(fs.realpathSync(dir)));
  for (const name of ['fïle', 'link']) fs.unlinkSync(`${dir}/${name}`);
  fs.rmdirSync(dir);
})();
