// @args --expose-gc
// @stdout handles ok
// @stdout collected ok
'use strict';
// A FileHandle of fs.promises owns its descriptor: close answers one promise
// however often it is called, later calls fail with EBADF, changing the
// handle's public side does not change the descriptor it uses, and a handle
// dropped without close has its descriptor closed, with a warning naming it.
const fs = require('fs');
const fsp = require('fs/promises');
const { equal, fails, tmpdir } = require('./fixtures/common');

const path = `${tmpdir()}/f`;
fs.writeFileSync(path, 'hello');

async function handles() {
  const handle = await fsp.open(path, 'r');
  const fd = handle.fd;
  equal(typeof fd === 'number' && fd >= 0, true, 'a descriptor');
  Object.defineProperty(handle, 'fd', { value: 0 });
  const { bytesRead, buffer } = await handle.read(Buffer.alloc(5), 0, 5, 0);
  equal(buffer.toString('latin1', 0, bytesRead), 'hello', 'read through the real descriptor');
  const first = handle.close();
  equal(handle.close(), first, 'one close promise');
  equal(await first, undefined, 'closed');
  equal(handle.close(), first, 'the same promise after it settled');
  await fails(() => handle.read(Buffer.alloc(1), 0, 1, 0), { code: 'EBADF' }, 'read after close');
  await fails(() => fsp.FileHandle.prototype.close.call({}), { code: 'ERR_INVALID_THIS' },
              'close of a stranger');
  await fails(() => fs.fstatSync(fd), { code: 'EBADF' }, 'descriptor closed');
  console.log('handles ok');
}

async function collected() {
  const warnings = [];
  process.on('warning', (warning) => warnings.push(warning.message));
  const fd = (await fsp.open(path, 'r')).fd;
  const turn = () => new Promise((resolve) => setImmediate(resolve));
  await turn();
  gc();
  await turn();
  await turn();
  equal(warnings.some((m) => m === `Closing file descriptor ${fd} on garbage collection`), true,
        `warned: ${warnings}`);
  await fails(() => fs.fstatSync(fd), { code: 'EBADF' }, 'collected descriptor closed');
  console.log('collected ok');
}

handles().then(collected);
