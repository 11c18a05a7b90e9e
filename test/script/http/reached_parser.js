// @stdout ok
// A program reaches a connection's native parser as the async resource of
// a request handler (and of a response callback on the client). Whatever it
// does with it ends in a thrown coded error or goes on: a forged stream
// handed to attachStream() (a parser whose field 0 holds a double that
// looks like a pointer), a parser given as a connection list, and (on the
// server) every method called again with odd arguments. The connection's
// own state is not on the parser, so the server still answers.
'use strict';
const assert = require('assert');
const { executionAsyncResource } = require('async_hooks');
const http = require('http');

const codes = [];
function attempt(fn) {
  try {
    fn();
  } catch (error) {
    assert.ok(typeof error.code === 'string', `${error}`);
    codes.push(error.code);
  }
}

function abuse(parser, everyMethod) {
  const forged = new parser.constructor();
  forged[0] = 1e-310;
  attempt(() => parser.attachStream(forged));
  attempt(() => parser.prepare(1, {}, {}, 0, 0, forged));
  attempt(() => forged.feed(Buffer.from('GET / HTTP/1.1\r\n\r\n')));
  attempt(() => forged.attachStream({}));
  if (!everyMethod) return;
  for (const name of Object.getOwnPropertyNames(Object.getPrototypeOf(parser))) {
    if (name === 'constructor' || name === 'dispose' || name === 'detachStream') continue;
    for (const args of [[], [1e-310], [{}], [forged, forged]]) attempt(() => parser[name](...args));
  }
}

const server = http.createServer((req, res) => {
  const parser = executionAsyncResource();
  assert.strictEqual(parser.constructor.name, 'H1Parser');
  assert.strictEqual(parser.socket, undefined);
  abuse(parser, true);
  res.end('still here');
});

server.listen(0, '127.0.0.1', () => {
  http.get({ host: '127.0.0.1', port: server.address().port, agent: false }, (res) => {
    const parser = executionAsyncResource();
    assert.strictEqual(parser.constructor.name, 'H1Parser');
    abuse(parser, false);
    let body = '';
    res.setEncoding('utf8').on('data', (chunk) => { body += chunk; });
    res.on('end', () => {
      assert.strictEqual(body, 'still here');
      assert.ok(codes.includes('ERR_INVALID_ARG_TYPE'));
      server.close(() => console.log('ok'));
    });
  });
});
