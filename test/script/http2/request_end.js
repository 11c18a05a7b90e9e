// @stdout ok
// The end of a request body, as a handler sees it, for requests curl makes
// without a body (their head ends the stream) and with one: the events
// reach listeners attached in the 'stream' handler in their usual order
// ('readable' before 'end'), listeners attached later still get 'end',
// and a stream nobody reads ends and closes.
'use strict';
const assert = require('assert');
const { execFile } = require('child_process');
const http2 = require('http2');

const sleep = () => new Promise((resolve) => setImmediate(resolve));

// What each path's handler does with the request body; each records what it
// saw in `seen`, and the test compares it with `expected`.
const cases = {
  '/readable': {
    expected: 'true readable null end close',
    handle(stream, seen) {
      seen.push(stream.endAfterHeaders);
      stream.on('readable', () => {
        seen.push('readable');
        seen.push(`${stream.read()}`);
      });
      stream.on('end', () => seen.push('end'));
    },
  },
  '/data': {
    expected: 'end close',
    handle(stream, seen) {
      stream.on('data', () => seen.push('data'));
      stream.on('end', () => seen.push('end'));
    },
  },
  '/later': {
    expected: 'end close',
    handle(stream, seen) {
      process.nextTick(() => {
        stream.on('end', () => seen.push('end'));
        stream.resume();
      });
    },
  },
  '/iterate': {
    expected: 'chunks 0 close',
    async handle(stream, seen) {
      await null;
      let chunks = 0;
      for await (const chunk of stream) chunks += chunk.length;
      seen.push(`chunks ${chunks}`);
    },
  },
  '/unread': {
    expected: 'ended true close',
    handle(stream, seen) {
      stream.on('close', () => seen.push(`ended ${stream.readableEnded}`));
    },
  },
  '/body': {
    expected: 'false data hello end close',
    handle(stream, seen) {
      seen.push(stream.endAfterHeaders);
      stream.on('data', (chunk) => seen.push('data', `${chunk}`));
      stream.on('end', () => seen.push('end'));
    },
  },
};

async function main() {
  const server = http2.createServer();
  const results = new Map();
  server.on('stream', (stream, headers) => {
    const route = headers[':path'];
    const seen = [];
    // After every 'close' listener.
    stream.on('close', () => setImmediate(() => {
      seen.push('close');
      results.set(route, seen.join(' '));
    }));
    cases[route].handle(stream, seen);
    const answer = () => {
      stream.respond({ ':status': 200 });
      stream.end('ok');
    };
    // A request with a body is answered once its body is in: curl 7.88 can
    // wait for ever on a stream whose whole answer came before its upload.
    if (route === '/body') stream.once('end', answer);
    else answer();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  for (const route of Object.keys(cases)) {
    const args = ['-sS', '--http2-prior-knowledge', `${base}${route}`];
    if (route === '/body') args.push('--data-binary', 'hello');
    const body = await new Promise((resolve, reject) => {
      execFile('curl', args, (error, stdout) => (error ? reject(error) : resolve(stdout)));
    });
    assert.strictEqual(body, 'ok', route);
    while (!results.has(route)) await sleep();
    assert.strictEqual(results.get(route), cases[route].expected, `${route}: ${results.get(route)}`);
  }
  server.close();
  console.log('ok');
}

main();
