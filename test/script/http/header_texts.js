// @stdout ok
// The server keeps the texts that recur in heads and hands the kept string
// to the next head that has the same bytes: every request still gets exactly
// the names and values it sent, among texts that look alike to the keeping
// (same length, same first, middle and last bytes), texts too long to keep,
// values with trailing blanks, bytes above 0x7f, and on one connection or
// many.
'use strict';
const assert = require('assert');
const http = require('http');
const net = require('net');

const requests = [
  [['Host', 'a'], ['X-Id', 'abcdef']],
  [['Host', 'a'], ['X-Id', 'aXcdef']],
  [['Host', 'a'], ['X-Id', 'abcdef']],
  [['HOST', 'a'], ['x-iD', 'aYcdef \t ']],
  [['Host', 'b'], ['X-Long', 'v'.repeat(47)], ['X-Longer', 'v'.repeat(49)]],
  [['Host', 'b'], ['X-Long', `${'v'.repeat(46)}w`], ['X-Longer', `${'v'.repeat(48)}w`]],
  [['Host', 'b'], ['X-Bytes', '\xe9t\xe9'], ['X-Bytes', '\xe9T\xe9']],
  [['Host', ''], ['X-Empty', '']],
];
// What the server saw, by request.
const seen = [];

const server = http.createServer((req, res) => {
  // Less the line that ends each exchange.
  const raw = req.rawHeaders;
  seen.push(raw.at(-2) === 'Connection' ? raw.slice(0, -2) : raw);
  res.end();
});

function head(path, headers, close) {
  let text = `GET ${path} HTTP/1.1\r\n`;
  for (const [name, value] of headers) text += `${name}: ${value}\r\n`;
  return `${text}${close ? 'Connection: close\r\n' : ''}\r\n`;
}

// Sends the requests one after another on one connection, each once the
// answer before it is in.
function exchange(port, list) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1');
    let answers = 0;
    let text = '';
    socket.setEncoding('latin1');
    socket.on('error', reject);
    socket.on('close', resolve);
    socket.on('data', (chunk) => {
      text += chunk;
      const done = text.split('HTTP/1.1 200').length - 1;
      if (done > answers && done < list.length) {
        socket.write(head('/', list[done], done === list.length - 1), 'latin1');
      }
      answers = done;
    });
    socket.write(head('/', list[0], list.length === 1), 'latin1');
  });
}

server.listen(0, '127.0.0.1', async () => {
  const { port } = server.address();
  const expected = (headers) => headers.flatMap(([name, value]) => [name, value.trimEnd()]);
  await exchange(port, requests);
  assert.deepStrictEqual(seen, requests.map(expected));
  seen.length = 0;
  for (const request of requests) await exchange(port, [request]);
  assert.deepStrictEqual(seen, requests.map(expected));
  server.close(() => console.log('ok'));
});
