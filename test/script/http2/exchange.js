// @stdout ok
// A fesk HTTP/2 client and server in one program, over TCP and over TLS:
// bodies both ways with trailers (asked for once), a 103 before the
// answer, a pushed stream (and the refusal when the client disabled push,
// which makes no stream), resets with their codes, pings with and without
// a payload, settings acknowledged and read back on both sides, ALTSVC
// frames that reach only a session listening for them, ORIGIN frames, and
// a GOAWAY whose last stream id 0 names the last stream the server took,
// endAfterHeaders of the requests with and without a body, and the
// never-indexed headers a head lists.
'use strict';
const assert = require('assert');
const fs = require('fs');
const http2 = require('http2');
const path = require('path');

const { NGHTTP2_CANCEL, NGHTTP2_REFUSED_STREAM, NGHTTP2_ENHANCE_YOUR_CALM } = http2.constants;
const fixtures = path.join(__dirname, '..', '..', 'fixtures');
const tlsOptions = {
  key: fs.readFileSync(path.join(fixtures, 'tls/localhost.key')),
  cert: fs.readFileSync(path.join(fixtures, 'tls/localhost.pem')),
};
const ca = fs.readFileSync(path.join(fixtures, 'x509/ca.pem'));
const once = (emitter, event) => new Promise((resolve) => emitter.once(event, (...a) => resolve(a)));

function readAll(stream) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    stream.on('data', (chunk) => chunks.push(chunk));
    stream.on('end', () => resolve(Buffer.concat(chunks).toString()));
    stream.on('error', reject);
  });
}

function onStream(stream, headers) {
  const route = headers[':path'];
  // A request without a body ended its side with its head.
  assert.strictEqual(stream.endAfterHeaders, headers[':method'] === 'GET', route);
  // Headers sent never-indexed are listed as such; a head with none lists none.
  assert.deepStrictEqual(headers[http2.sensitiveHeaders], route === '/echo' ? ['x-secret'] : [],
                         route);
  if (route === '/echo') {
    let wanted = 0;
    stream.on('wantTrailers', () => {
      wanted++;
      stream.sendTrailers({ 'x-wanted': `${wanted}` });
    });
    readAll(stream).then((body) => {
      stream.additionalHeaders({ ':status': 103, link: '</a>; rel=preload' });
      stream.respond({ ':status': 200, 'x-trailer-in': stream.trailerIn }, { waitForTrailers: true });
      stream.write(body.toUpperCase());
      stream.end(`|${body.length}`);
    });
    stream.on('trailers', (trailers) => { stream.trailerIn = trailers['x-in']; });
  } else if (route === '/push') {
    const answer = (result) => {
      stream.respond({ 'x-push': result });
      stream.end('page');
    };
    try {
      stream.pushStream({ ':path': '/pushed.css' }, (error, pushed) => {
        pushed.respond({ ':status': 200, 'content-type': 'text/css' });
        pushed.end('p {}');
        answer('pushed');
      });
    } catch (error) {
      answer(error.code);
    }
  } else if (route === '/refuse') {
    stream.close(NGHTTP2_REFUSED_STREAM);
  } else if (route === '/wait') {
    // A peer's reset is an error of the stream.
    stream.on('error', (error) => { stream.resetError = error.code; });
    stream.on('close', () => stream.session.server.emit('waitClosed', stream.rstCode,
                                                          stream.resetError));
  } else if (route === '/altsvc') {
    stream.session.altsvc('h2=":8000"', 'https://example.org');
    stream.session.altsvc('h2=":9000"', stream.id);
    stream.respond();
    stream.end();
  }
}

async function run(secure) {
  const server = secure ? http2.createSecureServer(tlsOptions) : http2.createServer();
  server.on('stream', onStream);
  const serverSession = once(server, 'session');
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  const authority = secure ? `https://localhost:${port}` : `http://127.0.0.1:${port}`;
  const client = http2.connect(authority, { ca, host: '127.0.0.1', servername: 'localhost',
                                            settings: { initialWindowSize: 70000 } });
  client.on('error', (error) => assert.fail(error));
  const [session] = await serverSession;

  // Bodies both ways, trailers both ways, a 103 first.
  const req = client.request({ ':method': 'POST', ':path': '/echo', 'x-secret': 'k',
                               [http2.sensitiveHeaders]: ['X-Secret'] }, { waitForTrailers: true });
  req.on('wantTrailers', () => req.sendTrailers({ 'x-in': 'from client' }));
  const info = once(req, 'headers');
  const response = once(req, 'response');
  const trailers = once(req, 'trailers');
  req.end('hello');
  assert.strictEqual((await info)[0][':status'], 103);
  assert.strictEqual((await info)[0].link, '</a>; rel=preload');
  const [head] = await response;
  assert.strictEqual(head[':status'], 200);
  assert.strictEqual(await readAll(req), 'HELLO|5');
  assert.strictEqual((await trailers)[0]['x-wanted'], '1');

  // Settings: the client's own initial window reached the server, and a
  // change is acknowledged with its duration and read back on both sides.
  assert.strictEqual(session.remoteSettings.initialWindowSize, 70000);
  const [error, settings, duration] = await new Promise((resolve) =>
    client.settings({ maxConcurrentStreams: 50, enablePush: true }, (...a) => resolve(a)));
  assert.strictEqual(error, null);
  assert.strictEqual(settings.maxConcurrentStreams, 50);
  assert.ok(duration >= 0);
  assert.strictEqual(client.localSettings.maxConcurrentStreams, 50);
  await new Promise((resolve) => setImmediate(resolve));
  assert.strictEqual(session.remoteSettings.maxConcurrentStreams, 50);

  // Pings: the answer echoes the payload; without one the session makes one.
  const payload = Buffer.from('fesk-h2!');
  const pinged = await new Promise((resolve) => client.ping(payload, (...a) => resolve(a)));
  assert.strictEqual(pinged[0], null);
  assert.deepStrictEqual(pinged[2], payload);
  const bare = await new Promise((resolve) => session.ping((...a) => resolve(a)));
  assert.strictEqual(bare[0], null);
  assert.strictEqual(bare[2].length, 8);

  // A push, then the stream it promised.
  const pushedStream = once(client, 'stream');
  const page = client.request({ ':path': '/push' });
  const [pushed, pushHeaders] = await pushedStream;
  assert.strictEqual(pushHeaders[':path'], '/pushed.css');
  const pushResponse = once(pushed, 'push');
  assert.strictEqual(await readAll(pushed), 'p {}');
  assert.strictEqual((await pushResponse)[0]['content-type'], 'text/css');
  assert.strictEqual(await readAll(page), 'page');

  // Resets: the server refuses one stream, the client cancels another.
  const refused = client.request({ ':path': '/refuse' });
  const [refusal] = await once(refused, 'error');
  assert.strictEqual(refusal.code, 'ERR_HTTP2_STREAM_ERROR');
  assert.strictEqual(refused.rstCode, NGHTTP2_REFUSED_STREAM);
  const waiting = client.request({ ':path': '/wait' });
  await once(waiting, 'ready');
  await new Promise((resolve) => setImmediate(resolve));
  const waitClosed = once(server, 'waitClosed');
  waiting.close(NGHTTP2_ENHANCE_YOUR_CALM);
  assert.deepStrictEqual(await waitClosed, [NGHTTP2_ENHANCE_YOUR_CALM, 'ERR_HTTP2_STREAM_ERROR']);
  const cancelled = client.request({ ':path': '/wait' });
  cancelled.close(NGHTTP2_CANCEL);
  await once(cancelled, 'close');
  assert.strictEqual(cancelled.rstCode, NGHTTP2_CANCEL);

  // ALTSVC reaches a session only while it listens; ORIGIN always does.
  const quiet = client.request({ ':path': '/altsvc' });
  quiet.resume();
  await once(quiet, 'close');
  const seen = [];
  client.on('altsvc', (alt, origin, id) => seen.push(`${alt} ${origin} ${id}`));
  const loud = client.request({ ':path': '/altsvc' });
  loud.resume();
  await once(loud, 'close');
  assert.deepStrictEqual(seen, ['h2=":8000" https://example.org 0', `h2=":9000"  ${loud.id}`]);
  const origins = once(client, 'origin');
  session.origin('https://a.example', new URL('https://b.example:8443/path'));
  assert.deepStrictEqual((await origins)[0], ['https://a.example', 'https://b.example:8443']);

  // The push refused: the client turned push off, and no stream is made.
  client.settings({ enablePush: false });
  await once(session, 'remoteSettings');
  const before = session.state.nextStreamID;
  const noPush = client.request({ ':path': '/push' });
  const [noPushHead] = await once(noPush, 'response');
  assert.strictEqual(noPushHead['x-push'], 'ERR_HTTP2_PUSH_DISABLED');
  noPush.resume();
  await once(noPush, 'close');
  assert.strictEqual(session.state.nextStreamID, before);

  // GOAWAY with last stream id 0 names the last stream the server took.
  const goaway = once(client, 'goaway');
  const closed = once(client, 'close');
  session.goaway(0, 0, Buffer.from('bye'));
  const [code, lastStreamID, opaque] = await goaway;
  assert.strictEqual(code, 0);
  assert.strictEqual(lastStreamID, noPush.id);
  assert.strictEqual(opaque.toString(), 'bye');
  await closed;
  server.close();
}

run(false).then(() => run(true)).then(() => console.log('ok'));
