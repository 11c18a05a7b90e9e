// @stdout ok
// Lookups against a system resolver configuration of the test's own: as
// root, the script runs itself again in a private mount namespace whose
// hosts file, name-service switch and resolver configuration are ours, so
// that failures are exercised without asking any server. Elsewhere it only
// says ok.
'use strict';
const assert = require('assert');
const { spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const files = {
  '/etc/hosts': '::1 localhost\n127.0.0.1 localhost\n127.0.0.2 dual.test\n::2 dual.test\n',
  '/etc/nsswitch.conf': 'hosts: files\n',
  '/etc/resolv.conf': 'nameserver 127.0.0.1\noptions attempts:1 timeout:1\n',
};

function outside() {
  if (process.getuid() !== 0) return console.log('ok');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'fesk-resolver-'));
  const mounts = Object.entries(files).map(([target, text], i) => {
    const source = path.join(dir, String(i));
    fs.writeFileSync(source, text);
    return `mount --bind ${source} ${target}`;
  });
  const shell = `${mounts.join(' && ')} && exec "$0" "$1" inside`;
  const run = spawnSync('unshare', ['-m', 'sh', '-c', shell, process.execPath, __filename],
                        { encoding: 'utf8' });
  fs.rmSync(dir, { recursive: true });
  if (run.error || (run.status !== 0 && /unshare|mount/.test(run.stderr) &&
                    !/AssertionError/.test(run.stderr))) {
    // No mount namespaces here (a container without the right).
    return console.log('ok');
  }
  process.stdout.write(run.stdout);
  process.stderr.write(run.stderr);
  process.exitCode = run.status;
}

async function inside() {
  const dns = require('dns');
  const net = require('net');
  const { lookup, lookupService } = dns.promises;
  const addresses = (list) => list.map((entry) => entry.address);

  assert.deepStrictEqual(await lookup('localhost'), { address: '127.0.0.1', family: 4 });
  assert.deepStrictEqual(await lookup('localhost', 6), { address: '::1', family: 6 });
  for (const [options, expected] of [
    [{ all: true }, ['127.0.0.2', '::2']],
    [{ all: true, order: 'ipv6first' }, ['::2', '127.0.0.2']],
    [{ all: true, family: 6 }, ['::2']],
  ]) {
    assert.deepStrictEqual(addresses(await lookup('dual.test', options)), expected);
  }
  const inOrder = addresses(await lookup('localhost', { all: true, verbatim: true }));
  assert.deepStrictEqual(inOrder, ['::1', '127.0.0.1']);

  await assert.rejects(lookup('nowhere.test'), {
    code: 'ENOTFOUND', syscall: 'getaddrinfo', hostname: 'nowhere.test',
    message: 'getaddrinfo ENOTFOUND nowhere.test',
  });
  await assert.rejects(lookupService('192.0.2.9', 80),
                       { code: 'ENOTFOUND', syscall: 'getnameinfo' });
  assert.deepStrictEqual((await lookupService('127.0.0.2', 8)).hostname, 'dual.test');

  // A name libuv refuses at the start fails once, through the callback.
  const refused = [];
  dns.lookup('a'.repeat(300), (error) => refused.push(error.code));
  await new Promise((resolve) => setImmediate(resolve));
  await lookup('localhost');
  assert.deepStrictEqual(refused, ['EINVAL']);

  // A socket that connects by an unknown name fails with the lookup's error.
  const socket = net.connect(80, 'nowhere.test');
  const error = await new Promise((resolve) => socket.once('error', resolve));
  assert.strictEqual(error.code, 'ENOTFOUND');
  console.log('ok');
}

if (process.argv[2] === 'inside') inside();
else outside();
