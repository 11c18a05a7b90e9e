// @stdout ok
// The end of a request body, as a handler sees it, for requests curl makes
// without a body (their head ends the stream) and with one: the events
// reach listeners attached in the 'stream' handler in their usual order
// ('readable' before 'end'), listeners attached later still get 'end',
// a stream nobody reads ends and closes, and an upload answered before it
// ends is stopped only when nothing reads it.
'use strict';
const assert = require('assert');
const { execFile } = require('child_process');
const fs = require('fs');
const http2 = require('http2');
const os = require('os');
const path = require('path');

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
  // A server asks a client still sending its body to stop (RST_STREAM with
  // NO_ERROR) once its whole answer has left, but only when script does not
  // read the body. Both uploads are larger than the stream's window, which
  // only reading opens: without the reset the client would wait for ever.
  // curl 7.88 takes that reset for a framing error (exit code 92) and drops
  // the answer it has, and it waits for ever itself on an upload answered
  // before its end even when the server reads it all, so both cases are
  // also shown with nghttp, below.
  '/unread-upload': {
    upload: 256 * 1024,
    resetByCurl: true,
    expected: 'rst 0 aborted false close',
    handle(stream, seen) {
      stream.on('close', () => seen.push(`rst ${stream.rstCode} aborted ${stream.aborted}`));
    },
  },
  '/read-upload': {
    upload: 256 * 1024,
    nghttpOnly: true,
    expected: 'bytes 262144 rst 0 close',
    handle(stream, seen, answer) {
      let bytes = 0;
      // Answered at its first chunk, before most of the body.
      stream.once('data', answer);
      stream.on('data', (chunk) => { bytes += chunk.length; });
      stream.on('end', () => seen.push(`bytes ${bytes}`));
      stream.on('close', () => seen.push(`rst ${stream.rstCode}`));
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
    const answer = () => {
      stream.respond({ ':status': 200 });
      stream.end('ok');
    };
    cases[route].handle(stream, seen, answer);
    // A request with a body is answered once its body is in: curl 7.88 can
    // wait for ever on a stream whose whole answer came before its upload.
    if (route === '/body') stream.once('end', answer);
    else if (route !== '/read-upload') answer();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  for (const route of Object.keys(cases)) {
    if (cases[route].nghttpOnly) continue;
    const args = ['-sS', '--http2-prior-knowledge', `${base}${route}`];
    if (route === '/body') args.push('--data-binary', 'hello');
    const { upload } = cases[route];
    if (upload !== undefined) args.push('--data-binary', '@-');
    const [code, body] = await new Promise((resolve) => {
      const child = execFile('curl', args,
                             (error, stdout) => resolve([error ? error.code : 0, stdout]));
      child.stdin.end(upload === undefined ? '' : Buffer.alloc(upload, 'a'));
    });
    if (code === 92 && cases[route].resetByCurl) assert.strictEqual(body, '', route);
    else assert.deepStrictEqual([code, body], [0, 'ok'], route);
    while (!results.has(route)) await sleep();
    assert.strictEqual(results.get(route), cases[route].expected, `${route}: ${results.get(route)}`);
  }
  // nghttp: the answer and its END_STREAM, then the reset only where nothing
  // reads the body; it exits well either way.
  const upload = path.join(os.tmpdir(), `fesk-h2-upload-${process.pid}`);
  fs.writeFileSync(upload, Buffer.alloc(256 * 1024, 'a'));
  for (const route of ['/unread-upload', '/read-upload']) {
    results.delete(route);
    const [code, log] = await new Promise((resolve) => {
      execFile('nghttp', ['-v', '-d', upload, `${base}${route}`],
               (error, stdout) => resolve([error ? error.code : 0, stdout]));
    });
    assert.strictEqual(code, 0, log);
    assert.match(log, /\nok\[[^]*recv DATA frame <length=2, flags=0x01/, route);
    assert.strictEqual(/recv RST_STREAM/.test(log), route === '/unread-upload', log);
    while (!results.has(route)) await sleep();
    assert.strictEqual(results.get(route), cases[route].expected, `${route}: ${results.get(route)}`);
  }
  fs.rmSync(upload);
  server.close();
  console.log('ok');
}

main();
