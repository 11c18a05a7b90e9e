// @stdout ok
// A file as the answer: by path with an offset and length, by descriptor
// whole (its size as content-length), and the errors of a folder and of a
// missing file going to onError before any head leaves.
'use strict';
const assert = require('assert');
const fs = require('fs');
const http2 = require('http2');

const text = fs.readFileSync(__filename, 'latin1');
const server = http2.createServer();
server.on('stream', (stream, headers) => {
  const failed = (error) => {
    stream.respond({ ':status': 500, 'x-error': error.code });
    stream.end();
  };
  switch (headers[':path']) {
    case '/part':
      stream.respondWithFile(__filename, { 'content-type': 'text/plain' }, { offset: 3, length: 10 });
      break;
    case '/fd': {
      const fd = fs.openSync(__filename, 'r');
      stream.on('close', () => fs.closeSync(fd));
      stream.respondWithFD(fd);
      break;
    }
    case '/folder':
      stream.respondWithFile(__dirname, {}, { onError: failed });
      break;
    default:
      stream.respondWithFile(`${__dirname}/no such file`, {}, { onError: failed });
  }
});

function get(client, path) {
  return new Promise((resolve) => {
    const req = client.request({ ':path': path });
    const chunks = [];
    let head;
    req.on('response', (h) => { head = h; });
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => resolve([head[':status'], head['content-length'] ?? head['x-error'],
                                 Buffer.concat(chunks).toString('latin1')]));
  });
}

server.listen(0, '127.0.0.1', async () => {
  const client = http2.connect(`http://127.0.0.1:${server.address().port}`);
  assert.deepStrictEqual(await get(client, '/part'), [200, '10', text.slice(3, 13)]);
  assert.deepStrictEqual(await get(client, '/fd'), [200, `${text.length}`, text]);
  assert.deepStrictEqual(await get(client, '/folder'), [500, 'ERR_HTTP2_SEND_FILE', '']);
  assert.deepStrictEqual(await get(client, '/missing'), [500, 'ENOENT', '']);
  client.close();
  server.close();
  console.log('ok');
});
