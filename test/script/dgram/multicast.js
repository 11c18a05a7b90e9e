// @stdout ok
// Group traffic, inside a network namespace this test makes (its loopback
// with multicast switched on, and a virtual Ethernet pair whose ends lead
// only to each other), so that nothing reaches a real network: joining and leaving a group, the multicast
// interface, time-to-live and loopback options, a source-specific
// membership that takes one sender and not another, and an IPv6 group on an
// interface named by its scope. Where the machine cannot make a namespace
// the test says so on standard error and passes.
'use strict';
const assert = require('assert');
const dgram = require('dgram');
const { once } = require('events');
const { spawnSync } = require('child_process');

const kInside = 'FESK_TEST_IN_NETNS';

if (process.env[kInside] !== '1') {
  // IPv4 groups go over the loopback; the loopback carries no IPv6 group
  // traffic, so IPv6 goes over one end of a virtual Ethernet pair.
  const setUp = 'ip link set lo up && ip link set lo multicast on' +
                ' && ip route add 224.0.0.0/4 dev lo' +
                ' && ip link add v0 type veth peer name v1 && ip link set v0 up && ip link set v1 up' +
                ' && ip -6 addr add fd00::1/64 dev v0 nodad';
  const probe = spawnSync('unshare', ['-rn', 'sh', '-c', setUp], { encoding: 'utf8' });
  if (probe.error !== undefined || probe.status !== 0) {
    process.stderr.write('skipped: this machine cannot make a network namespace with a ' +
                         `multicast loopback (${probe.error?.message ?? probe.stderr.trim()})\n`);
    console.log('ok');
    return;
  }
  const run = spawnSync('unshare', ['-rn', 'sh', '-c', `${setUp} && exec "$0" "$1"`,
                                    process.execPath, __filename],
                        { env: { ...process.env, [kInside]: '1' }, stdio: 'inherit' });
  process.exitCode = run.status ?? 1;
  return;
}

// A socket bound to `address` (port 0 for a free one) whose messages go to
// `got` as "text from".
async function listen(type, address, port, got) {
  const socket = dgram.createSocket({ type, reuseAddr: true });
  socket.on('message', (msg, rinfo) => got.push(`${msg} ${rinfo.address}`));
  await new Promise((resolve) => socket.bind(port, address, resolve));
  return socket;
}

// Sends `text` to `group`:`port`; with `got`, waits until it is there. A
// datagram that must not arrive is followed by one that must, from the same
// socket: they arrive in order, so once the second is there the first would
// have been too.
async function send(socket, text, port, group, got) {
  await new Promise((resolve, reject) =>
    socket.send(text, port, group, (error) => (error ? reject(error) : resolve())));
  if (got === undefined) return;
  for (let waited = 0; !got.some((entry) => entry.startsWith(`${text} `)); waited += 10) {
    assert.ok(waited < 5000, `${text} never came`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

async function main() {
  const got = [];
  const member = await listen('udp4', '0.0.0.0', 0, got);
  const { port } = member.address();
  member.addMembership('239.7.7.7', '127.0.0.1');
  const sender = await listen('udp4', '127.0.0.1', 0, []);
  sender.setMulticastInterface('127.0.0.1');
  assert.strictEqual(sender.setMulticastTTL(1), 1);
  await send(sender, 'joined', port, '239.7.7.7', got);
  member.dropMembership('239.7.7.7', '127.0.0.1');
  await send(sender, 'left', port, '239.7.7.7');
  member.addMembership('239.7.7.7');
  await send(sender, 'joined again', port, '239.7.7.7', got);
  assert.deepStrictEqual(got, ['joined 127.0.0.1', 'joined again 127.0.0.1']);
  assert.throws(() => member.dropMembership('239.8.8.8'), { code: 'EADDRNOTAVAIL' });

  // A source-specific membership hears 127.0.0.1 but not 127.0.0.2.
  got.length = 0;
  member.addSourceSpecificMembership('127.0.0.1', '232.1.1.1', '127.0.0.1');
  const other = await listen('udp4', '127.0.0.2', 0, []);
  other.setMulticastInterface('127.0.0.1');
  await send(other, 'from two', port, '232.1.1.1');
  await send(sender, 'from one', port, '232.1.1.1', got);
  member.dropSourceSpecificMembership('127.0.0.1', '232.1.1.1', '127.0.0.1');
  await send(sender, 'after leaving', port, '232.1.1.1');
  await send(sender, 'to the group', port, '239.7.7.7', got);
  assert.deepStrictEqual(got, ['from one 127.0.0.1', 'to the group 127.0.0.1']);

  // IPv6: the interface is given as the scope of an address. A datagram
  // sent out of v0 reaches a member of this host that joined on v0 only
  // through multicast loopback (the pair's other end has no member).
  const got6 = [];
  const member6 = await listen('udp6', '::', 0, got6);
  const port6 = member6.address().port;
  member6.addMembership('ff15::7', '::%v0');
  const sender6 = await listen('udp6', 'fd00::1', 0, []);
  sender6.setMulticastInterface('::%v0');
  assert.strictEqual(sender6.setMulticastLoopback(true), true);
  await send(sender6, 'looped', port6, 'ff15::7', got6);
  sender6.setMulticastLoopback(false);
  await send(sender6, 'not looped', port6, 'ff15::7');
  sender6.setMulticastLoopback(true);
  await send(sender6, 'looped again', port6, 'ff15::7', got6);
  assert.deepStrictEqual(got6, ['looped fd00::1', 'looped again fd00::1']);

  for (const socket of [member, sender, other, member6, sender6]) socket.close();
  console.log('ok');
}

main();
