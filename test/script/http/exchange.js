// @stdout ok
// A server and a client in one program: GET and POST with bodies, chunked
// bodies both ways, answers without bodies (HEAD, 204, 304), the header
// methods of responses, and keep-alive reuse of one connection by an agent.
'use strict';
const assert = require('assert');
const http = require('http');

const server = http.createServer((req, res) => {
  const chunks = [];
  req.on('data', (chunk) => chunks.push(chunk));
  req.on('end', () => {
    const body = Buffer.concat(chunks).toString();
    const url = new URL(req.url, 'http://x');
    switch (url.pathname) {
      case '/echo':
        res.setHeader('X-Method', req.method);
        res.setHeader('X-Te', req.headers['transfer-encoding'] ?? 'none');
        res.setHeader('Set-Cookie', ['a=1', 'b=2']);
        assert.strictEqual(res.getHeader('x-method'), req.method);
        assert.ok(res.hasHeader('X-METHOD'));
        res.setHeader('X-Gone', 'soon');
        res.removeHeader('x-gone');
        assert.deepStrictEqual(res.getHeaderNames(), ['x-method', 'x-te', 'set-cookie']);
        res.end(`${req.method} ${body}`);
        break;
      case '/chunked':
        res.writeHead(201, 'Made', { 'Content-Type': 'text/plain' });
        res.write('one,');
        setTimeout(() => res.end('two'), 5);
        break;
      case '/empty':
        res.statusCode = Number(url.searchParams.get('code'));
        res.end('dropped');
        break;
      case '/socket':
        res.end(`${req.socket.remotePort}`);
        break;
      case '/status':
        res.statusCode = Number(url.searchParams.get('code'));
        if (url.searchParams.has('text')) res.statusMessage = url.searchParams.get('text');
        res.end();
        break;
      default:
        res.statusCode = 404;
        res.end();
    }
  });
});

function fetch(port, options, body) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, ...options }, (res) => {
      const chunks = [];
      res.on('data', (chunk) => chunks.push(chunk));
      res.on('end', () => resolve({ res, req, body: Buffer.concat(chunks).toString() }));
    });
    req.on('error', reject);
    if (Array.isArray(body)) {
      for (const piece of body) req.write(piece);
      req.end();
    } else {
      req.end(body);
    }
  });
}

server.listen(0, '127.0.0.1', async () => {
  const { port } = server.address();

  let r = await fetch(port, { path: '/echo' });
  assert.strictEqual(r.res.statusCode, 200);
  assert.strictEqual(r.body, 'GET ');
  assert.strictEqual(r.res.headers['x-te'], 'none');
  assert.deepStrictEqual(r.res.headers['set-cookie'], ['a=1', 'b=2']);
  assert.strictEqual(r.res.headers['content-length'], '4');

  r = await fetch(port, { path: '/echo', method: 'POST' }, 'posted');
  assert.strictEqual(r.body, 'POST posted');
  assert.strictEqual(r.res.headers['x-te'], 'none');

  // Written in pieces with no length: sent chunked, read whole.
  r = await fetch(port, { path: '/echo', method: 'PUT' }, ['a', 'bb', Buffer.from('ccc')]);
  assert.strictEqual(r.body, 'PUT abbccc');
  assert.strictEqual(r.res.headers['x-te'], 'chunked');

  r = await fetch(port, { path: '/chunked' });
  assert.strictEqual(r.res.statusCode, 201);
  assert.strictEqual(r.res.statusMessage, 'Made');
  assert.strictEqual(r.res.headers['transfer-encoding'], 'chunked');
  assert.strictEqual(r.res.headers['content-type'], 'text/plain');
  assert.strictEqual(r.body, 'one,two');

  r = await fetch(port, { path: '/echo', method: 'HEAD' });
  assert.strictEqual(r.body, '');
  assert.strictEqual(r.res.headers['x-method'], 'HEAD');
  for (const code of [204, 304]) {
    r = await fetch(port, { path: `/empty?code=${code}` });
    assert.strictEqual(r.res.statusCode, code);
    assert.strictEqual(r.body, '');
    assert.strictEqual(r.res.headers['content-length'], undefined);
    assert.strictEqual(r.res.headers['transfer-encoding'], undefined);
  }

  // Status lines: the usual text by default, the one given otherwise, for
  // the same code one after the other; every answer is dated.
  for (const [query, code, text] of [
    ['code=404', 404, 'Not Found'], ['code=404&text=Nope', 404, 'Nope'],
    ['code=404', 404, 'Not Found'], ['code=299', 299, 'unknown'], ['code=200&text=', 200, ''],
  ]) {
    r = await fetch(port, { path: `/status?${query}` });
    assert.strictEqual(r.res.statusCode, code, query);
    assert.strictEqual(r.res.statusMessage, text, query);
    assert.match(r.res.headers.date, /^\w{3}, \d\d \w{3} \d{4} \d\d:\d\d:\d\d GMT$/);
  }

  // One keep-alive agent: the second request goes over the first socket.
  const agent = new http.Agent({ keepAlive: true });
  const first = await fetch(port, { path: '/socket', agent });
  await new Promise((resolve) => setImmediate(resolve));
  const second = await fetch(port, { path: '/socket', agent });
  assert.strictEqual(first.req.reusedSocket, false);
  assert.strictEqual(second.req.reusedSocket, true);
  assert.strictEqual(second.body, first.body);
  assert.strictEqual(first.res.headers.connection, 'keep-alive');
  agent.destroy();

  // Without keep-alive every request has its own connection.
  const a = await fetch(port, { path: '/socket', agent: false });
  const b = await fetch(port, { path: '/socket', agent: false });
  assert.notStrictEqual(a.body, b.body);
  assert.strictEqual(a.res.headers.connection, 'close');

  server.close(() => console.log('ok'));
});
