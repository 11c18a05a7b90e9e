'use strict';
// @stdout 42
// A server sends a module in small pieces with pauses between them, and the
// client compiles and instantiates it from the response as it arrives.
const assert = require('assert');
const http = require('http');

const bytes = Buffer.from([
  0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00, 0x01, 0x07, 0x01, 0x60, 0x02, 0x7f, 0x7f,
  0x01, 0x7f, 0x03, 0x02, 0x01, 0x00, 0x07, 0x07, 0x01, 0x03, 0x61, 0x64, 0x64, 0x00, 0x00,
  0x0a, 0x09, 0x01, 0x07, 0x00, 0x20, 0x00, 0x20, 0x01, 0x6a, 0x0b,
]);

const server = http.createServer((req, res) => {
  res.writeHead(200, { 'content-type': 'application/wasm' });
  let offset = 0;
  const next = () => {
    if (offset >= bytes.length) return res.end();
    res.write(bytes.subarray(offset, offset + 6));
    offset += 6;
    setTimeout(next, 5);
  };
  next();
});

server.listen(0, '127.0.0.1', async () => {
  const url = `http://127.0.0.1:${server.address().port}/add.wasm`;
  const response = new Promise((resolve, reject) => {
    http.get(url, (res) => resolve({ body: res, url })).on('error', reject);
  });
  const { instance } = await WebAssembly.instantiateStreaming(response);
  assert.strictEqual(typeof instance.exports.add, 'function');
  console.log(instance.exports.add(40, 2));
  server.close();
});
