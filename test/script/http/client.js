// @stdout ok
// The client's side of things that go wrong or wait: an agent limited to
// one socket queues the second request until the first is done; a request
// to a closed port fails with the connection error; a request whose answer
// never comes times out; a connection cut in the middle of a body aborts
// the response; and Expect: 100-continue waits for the server's go-ahead.
'use strict';
const assert = require('assert');
const http = require('http');
const net = require('net');

const server = http.createServer((req, res) => {
  if (req.url === '/hang') return;  // never answered
  if (req.url === '/cut') {
    res.writeHead(200, { 'Content-Length': 100 });
    res.write('part');
    setTimeout(() => req.socket.destroy(), 10);
    return;
  }
  let body = '';
  req.on('data', (chunk) => { body += chunk; });
  req.on('end', () => res.end(`${req.url}:${body}`));
});

function text(res) {
  return new Promise((resolve) => {
    let body = '';
    res.setEncoding('utf8');
    res.on('data', (chunk) => { body += chunk; });
    res.on('end', () => resolve(body));
  });
}

server.listen(0, '127.0.0.1', async () => {
  const { port } = server.address();
  const base = { host: '127.0.0.1', port };

  // One socket: the second request waits in the agent's queue.
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const order = [];
  const both = await Promise.all(['/a', '/b'].map((path) => new Promise((resolve) => {
    http.get({ ...base, path, agent }, (res) => {
      order.push(path);
      resolve(text(res));
    });
  })));
  assert.deepStrictEqual(both, ['/a:', '/b:']);
  assert.deepStrictEqual(order, ['/a', '/b']);
  assert.strictEqual(Object.keys(agent.requests).length, 0);
  agent.destroy();

  // Nothing listens on a closed server's port.
  const closed = net.createServer();
  await new Promise((resolve) => closed.listen(0, '127.0.0.1', resolve));
  const closedPort = closed.address().port;
  await new Promise((resolve) => closed.close(resolve));
  const refused = await new Promise((resolve) => {
    http.get({ host: '127.0.0.1', port: closedPort }).on('error', resolve);
  });
  assert.strictEqual(refused.code, 'ECONNREFUSED');

  // No answer: 'timeout', then the caller gives up.
  const hang = http.get({ ...base, path: '/hang', agent: false, timeout: 50 });
  const hangError = await new Promise((resolve) => {
    hang.on('timeout', () => hang.destroy());
    hang.on('error', resolve);
  });
  assert.strictEqual(hangError.code, 'ECONNRESET');

  // The server goes away in the middle of the body.
  const aborted = await new Promise((resolve) => {
    http.get({ ...base, path: '/cut', agent: false }, (res) => {
      res.on('data', () => {});
      res.on('aborted', () => resolve(res.complete));
    });
  });
  assert.strictEqual(aborted, false);

  // Expect: 100-continue: the body goes once the server said so.
  const go = http.request({ ...base, path: '/go', method: 'POST', agent: false,
                            headers: { Expect: '100-continue' } });
  go.on('continue', () => go.end('body'));
  const answer = await new Promise((resolve) => go.on('response', (res) => resolve(text(res))));
  assert.strictEqual(answer, '/go:body');

  // The unanswered request still holds its connection open on the server.
  server.closeAllConnections();
  server.close(() => console.log('ok'));
});
