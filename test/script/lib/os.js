'use strict';
// The os module: each fact has its expected shape, the network interfaces
// carry a CIDR form that matches their netmask, and a failed query throws
// a system error.
const assert = require('assert');
const os = require('os');

assert.strictEqual(typeof os.hostname(), 'string');
assert.ok(os.hostname().length > 0);
assert.strictEqual(os.loadavg().length, 3);
assert.ok(os.uptime() > 0);
assert.ok(os.totalmem() >= os.freemem());
const [cpu] = os.cpus();
assert.strictEqual(typeof cpu.model, 'string');
assert.deepStrictEqual(Object.keys(cpu.times), ['user', 'nice', 'sys', 'idle', 'irq']);
assert.strictEqual(os.platform(), 'linux');
assert.strictEqual(os.type(), 'Linux');
assert.match(os.release(), /^\d+\./);
assert.strictEqual(os.EOL, '\n');
assert.strictEqual(os.endianness(), 'LE');
assert.strictEqual(typeof os.constants.signals.SIGINT, 'number');
assert.strictEqual(typeof os.constants.priority.PRIORITY_LOW, 'number');
// The constants module: the same numbers, flat and frozen.
const constants = require('constants');
assert.ok(Object.isFrozen(constants));
assert.deepStrictEqual(
  [constants.SIGINT, constants.ENOENT, constants.PRIORITY_LOW, constants.O_RDONLY],
  [os.constants.signals.SIGINT, os.constants.errno.ENOENT, os.constants.priority.PRIORITY_LOW,
   require('fs').constants.O_RDONLY]);

const loopback = Object.values(os.networkInterfaces()).flat()
  .find((entry) => entry.address === '127.0.0.1');
assert.deepStrictEqual(loopback && [loopback.family, loopback.internal, loopback.cidr],
                       ['IPv4', true, '127.0.0.1/8']);

const user = os.userInfo();
assert.strictEqual(typeof user.uid, 'number');
assert.strictEqual(os.userInfo({ encoding: 'buffer' }).username.toString(), user.username);
assert.strictEqual(os.homedir().startsWith('/'), true);

const saved = process.env.TMPDIR;
process.env.TMPDIR = '/var/tmp/';
assert.strictEqual(os.tmpdir(), '/var/tmp');
process.env.TMPDIR = saved ?? '';
if (saved === undefined) delete process.env.TMPDIR;

assert.strictEqual(os.getPriority(), os.getPriority(process.pid));
assert.throws(() => os.getPriority(2 ** 31 - 1),
              { code: 'ERR_SYSTEM_ERROR', syscall: 'uv_os_getpriority' });
assert.throws(() => os.setPriority(0, 20), { code: 'ERR_OUT_OF_RANGE' });
