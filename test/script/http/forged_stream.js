// @stdout ERR_INVALID_ARG_TYPE
// A request handler hands its connection's parser a forged stream: a new
// parser whose first field holds a double that looks like a pointer. The
// parser refuses it with a coded error instead of reading the field as a
// stream.
'use strict';
const { executionAsyncResource } = require('async_hooks');
const http = require('http');

process.on('uncaughtException', (error) => {
  console.log(error.code);
  process.exit(0);
});

const server = http.createServer((req, res) => {
  const parser = executionAsyncResource();
  const forged = new parser.constructor();
  forged[0] = 1e-310;
  parser.detachStream();
  parser.attachStream(forged);
  res.end();
}).listen(0, '127.0.0.1', () => http.get({ host: '127.0.0.1', port: server.address().port }));
