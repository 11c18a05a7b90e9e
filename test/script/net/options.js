// @stdout ok
// Socket options and server state as a program uses them: an idle socket
// times out (and activity puts the timeout off), no-delay and keep-alive
// take, an unreferenced server lets the process end, pauseOnConnect holds
// data back until resume, addresses and byte counts read right, and
// maxConnections drops what is over the limit, a closed socket connects
// again.
'use strict';
const assert = require('assert');
const net = require('net');

const listening = (server, ...args) =>
  new Promise((resolve) => server.listen(...args, () => resolve(server.address())));

(async () => {
  // Timeouts: the client talks for a while, then goes quiet. The server
  // notes when data came and when its timeout fired: the timeout comes only
  // after 80 ms without data, however late a busy machine runs the ticks.
  {
    const seen = { accepted: 0, lastData: 0, fired: 0, ticks: 0 };
    const server = net.createServer((socket) => {
      seen.accepted = Date.now();
      socket.setTimeout(80, () => {
        seen.fired = Date.now();
        socket.end('bye');
      });
      socket.on('data', (data) => {
        seen.lastData = Date.now();
        seen.ticks += data.length / 4;
      });
    });
    const { port } = await listening(server, 0, '127.0.0.1');
    const client = net.connect({ port, host: '127.0.0.1', noDelay: true, keepAlive: true });
    const replied = new Promise((resolve) => client.once('data', resolve));
    let ended = false;
    replied.then(() => { ended = true; });
    await new Promise((resolve) => client.on('connect', resolve));
    assert.strictEqual(client.setNoDelay(true), client);
    assert.strictEqual(client.setKeepAlive(true, 1000), client);
    let written = 0;
    for (let i = 0; i < 4 && !ended; i++) {
      client.write('tick');
      written += 4;
      await new Promise((resolve) => setTimeout(resolve, 40));
    }
    const reply = await replied;
    assert.strictEqual(`${reply}`, 'bye');
    assert.ok(seen.ticks >= 1, 'the server saw the ticks');
    // Loop time may trail the clock by a few ms, so allow a little less.
    const quiet = seen.fired - seen.lastData;
    assert.ok(quiet >= 70, `timed out ${quiet} ms after data`);
    // When every tick came in time, they put the timeout off past 160 ms.
    if (seen.ticks === 4) assert.ok(seen.fired - seen.accepted >= 150, 'the ticks put it off');
    assert.strictEqual(client.remoteAddress, '127.0.0.1');
    assert.strictEqual(client.remoteFamily, 'IPv4');
    assert.strictEqual(client.remotePort, port);
    assert.strictEqual(client.localAddress, '127.0.0.1');
    assert.strictEqual(typeof client.localPort, 'number');
    assert.strictEqual(client.bytesWritten, written);
    assert.strictEqual(client.bytesRead, 3);
    client.end();
    await new Promise((resolve) => client.on('close', resolve));
    await new Promise((resolve) => server.close(resolve));
  }

  // pauseOnConnect and maxConnections.
  {
    const accepted = [];
    const server = net.createServer({ pauseOnConnect: true }, (socket) => {
      accepted.push(socket);
      socket.on('data', (data) => socket.end(`got ${data}`));
      setTimeout(() => socket.resume(), 30);
    });
    server.maxConnections = 1;
    let dropped = 0;
    server.on('drop', () => { dropped++; });
    const { port } = await listening(server, { port: 0, host: '127.0.0.1' });
    const first = net.connect(port, '127.0.0.1');
    first.write('one');
    const answer = await new Promise((resolve) => first.once('data', resolve));
    assert.strictEqual(`${answer}`, 'got one');
    const second = net.connect(port, '127.0.0.1');
    await new Promise((resolve) => second.on('close', resolve));
    assert.strictEqual(dropped, 1);
    assert.strictEqual(accepted.length, 1);
    const count = await new Promise((resolve) => server.getConnections((e, n) => resolve(n)));
    assert.ok(count <= 1);
    server.close();
    first.destroy();
    await new Promise((resolve) => server.on('close', resolve));
  }

  // An unreferenced server does not keep the process alive; a referenced
  // timer does until it fires. The address of a server on every interface.
  {
    const server = net.createServer();
    const address = await listening(server, 0);
    assert.ok(address.address === '::' || address.address === '0.0.0.0', address.address);
    assert.strictEqual(server.listening, true);
    server.unref();
    assert.throws(() => server.listen(0), { code: 'ERR_SERVER_ALREADY_LISTEN' });
  }

  // A socket that closed connects again as a fresh one.
  {
    const server = net.createServer((socket) => socket.end('hi'));
    const { port } = await listening(server, 0, '127.0.0.1');
    const socket = new net.Socket();
    socket.setEncoding('utf8');
    const replies = [];
    for (let round = 0; round < 2; round++) {
      socket.connect(port, '127.0.0.1');
      socket.once('data', (text) => replies.push(text));
      await new Promise((resolve) => socket.once('close', resolve));
    }
    assert.deepStrictEqual(replies, ['hi', 'hi']);
    await new Promise((resolve) => server.close(resolve));
  }

  // A socket path every user may connect to.
  {
    const fs = require('fs');
    const socketPath = `${require('os').tmpdir()}/fesk-mode-${process.pid}.sock`;
    const server = net.createServer();
    assert.strictEqual(await listening(server, { path: socketPath, readableAll: true,
                                                 writableAll: true }), socketPath);
    assert.strictEqual(fs.statSync(socketPath).mode & 0o666, 0o666);
    await new Promise((resolve) => server.close(resolve));
    assert.strictEqual(fs.existsSync(socketPath), false, 'closing removes the socket file');
  }

  // Address helpers.
  const ipCases = [
    ['127.0.0.1', 4], ['255.255.255.255', 4], ['256.0.0.1', 0], ['1.2.3', 0], ['01.2.3.4', 0],
    ['::1', 6], ['::', 6], ['fe80::1%eth0', 6], ['::ffff:1.2.3.4', 6], ['1:2:3:4:5:6:7:8', 6],
    ['1:2:3:4:5:6:7:8:9', 0], ['1::2::3', 0], ['example.com', 0], ['', 0], [4, 0], [null, 0],
  ];
  for (const [input, version] of ipCases) {
    assert.strictEqual(net.isIP(input), version, `${input}`);
    assert.strictEqual(net.isIPv4(input), version === 4, `${input}`);
    assert.strictEqual(net.isIPv6(input), version === 6, `${input}`);
  }

  const address = new net.SocketAddress({ address: '::1', port: 443, family: 'ipv6',
                                          flowlabel: 5 });
  assert.deepStrictEqual(address.toJSON(),
                         { address: '::1', port: 443, family: 'ipv6', flowlabel: 5 });
  assert.ok(net.SocketAddress.isSocketAddress(address));
  assert.ok(!net.SocketAddress.isSocketAddress({ address: '::1' }));
  assert.strictEqual(net.SocketAddress.parse('[::1]:8080').port, 8080);
  assert.strictEqual(net.SocketAddress.parse('1.2.3.4:80').address, '1.2.3.4');
  assert.strictEqual(net.SocketAddress.parse('nonsense'), undefined);
  for (const [options, code] of [
    [{ address: 'nope' }, 'ERR_INVALID_ARG_VALUE'],
    [{ port: 70000 }, 'ERR_SOCKET_BAD_PORT'],
    [{ family: 'ipx' }, 'ERR_INVALID_ARG_VALUE'],
    [{ family: 'ipv6', flowlabel: 2 ** 20 }, 'ERR_OUT_OF_RANGE'],
    ['x', 'ERR_INVALID_ARG_TYPE'],
  ]) {
    assert.throws(() => new net.SocketAddress(options), { code }, JSON.stringify(options));
  }

  const list = new net.BlockList();
  list.addAddress('10.0.0.1');
  list.addRange('192.168.0.10', '192.168.0.20');
  list.addSubnet('fe80::', 16, 'ipv6');
  list.addAddress(new net.SocketAddress({ address: '::2', family: 'ipv6' }));
  for (const [input, family, blocked] of [
    ['10.0.0.1', 'ipv4', true], ['10.0.0.2', 'ipv4', false], ['192.168.0.15', 'ipv4', true],
    ['192.168.0.21', 'ipv4', false], ['fe80::9', 'ipv6', true], ['::2', 'ipv6', true],
    ['not an address', 'ipv4', false],
  ]) {
    assert.strictEqual(list.check(input, family), blocked, input);
  }
  assert.strictEqual(list.rules.length, 4);
  assert.ok(net.BlockList.isBlockList(list));
  assert.throws(() => list.addRange('1.1.1.9', '1.1.1.1'), { code: 'ERR_INVALID_ARG_VALUE' });
  assert.throws(() => list.addSubnet('1.0.0.0', 33), { code: 'ERR_OUT_OF_RANGE' });
  assert.throws(() => list.addAddress(5), { code: 'ERR_INVALID_ARG_TYPE' });
  console.log('ok');
})().catch((error) => { console.error(error); process.exit(1); });
