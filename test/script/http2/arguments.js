// @stdout ok
// What user code hands the http2 module is checked before anything reaches
// the binding, each refusal with its coded error; and the settings helpers
// pack and unpack what the protocol defines.
'use strict';
const assert = require('assert');
const http2 = require('http2');

const refusals = [
  // Settings, as a session, a server or the packing helper takes them.
  [() => http2.getPackedSettings({ maxFrameSize: 1000 }), 'ERR_HTTP2_INVALID_SETTING_VALUE'],
  [() => http2.getPackedSettings({ initialWindowSize: 2 ** 31 }), 'ERR_HTTP2_INVALID_SETTING_VALUE'],
  [() => http2.getPackedSettings({ enablePush: 1 }), 'ERR_HTTP2_INVALID_SETTING_VALUE'],
  [() => http2.getPackedSettings({ headerTableSize: -1 }), 'ERR_HTTP2_INVALID_SETTING_VALUE'],
  [() => http2.createServer({ settings: { maxHeaderListSize: 1.5 } }), 'ERR_HTTP2_INVALID_SETTING_VALUE'],
  [() => http2.getUnpackedSettings(Buffer.alloc(5)), 'ERR_HTTP2_INVALID_PACKED_SETTINGS_LENGTH'],
  [() => http2.getUnpackedSettings('abc'), 'ERR_INVALID_ARG_TYPE'],
  [() => http2.getUnpackedSettings(Buffer.from([0, 5, 0, 0, 0, 1]), { validate: true }),
   'ERR_HTTP2_INVALID_SETTING_VALUE'],
  [() => http2.createServer({ maxSessionMemory: 0 }), 'ERR_OUT_OF_RANGE'],
  [() => http2.createServer(5), 'ERR_INVALID_ARG_TYPE'],
  [() => http2.connect('ftp://localhost'), 'ERR_HTTP2_UNSUPPORTED_PROTOCOL'],
];

const streamRefusals = [
  // Pings carry exactly 8 bytes.
  [(s) => s.ping(Buffer.alloc(7), () => {}), 'ERR_HTTP2_PING_LENGTH'],
  [(s) => s.ping('12345678', () => {}), 'ERR_INVALID_ARG_TYPE'],
  [(s) => s.ping(Buffer.alloc(8)), 'ERR_INVALID_ARG_TYPE'],
  [(s) => s.settings({ maxConcurrentStreams: -1 }), 'ERR_HTTP2_INVALID_SETTING_VALUE'],
  [(s) => s.goaway('0'), 'ERR_INVALID_ARG_TYPE'],
  [(s) => s.goaway(0, 0, 'data'), 'ERR_INVALID_ARG_TYPE'],
  [(s) => s.setLocalWindowSize(-1), 'ERR_OUT_OF_RANGE'],
  // ALTSVC and ORIGIN rules.
  [(s) => s.altsvc('h2=":8000"', 'not a url'), 'ERR_HTTP2_ALTSVC_INVALID_ORIGIN'],
  [(s) => s.altsvc('h2=":8000"', 0), 'ERR_OUT_OF_RANGE'],
  [(s) => s.altsvc('h2=\n', 1), 'ERR_INVALID_ARG_VALUE'],
  [(s) => s.altsvc('x'.repeat(16370), 'https://example.org'), 'ERR_HTTP2_ALTSVC_LENGTH'],
  [(s) => s.altsvc('h2=":8000"', {}), 'ERR_INVALID_ARG_TYPE'],
  [(s) => s.origin('file:///etc'), 'ERR_HTTP2_INVALID_ORIGIN'],
  [(s) => s.origin(`https://${'a'.repeat(16380)}.org`), 'ERR_HTTP2_ORIGIN_LENGTH'],
  [(s) => s.origin(1), 'ERR_INVALID_ARG_TYPE'],
  // Heads: pseudo-headers, connection headers, single values, characters.
  [(s, t) => t.respond({ ':status': 99 }), 'ERR_HTTP2_STATUS_INVALID'],
  [(s, t) => t.respond({ ':status': 101 }), 'ERR_HTTP2_STATUS_101'],
  [(s, t) => t.respond({ ':method': 'GET' }), 'ERR_HTTP2_INVALID_PSEUDOHEADER'],
  [(s, t) => t.respond({ ':bogus': 'x' }), 'ERR_HTTP2_INVALID_PSEUDOHEADER'],
  [(s, t) => t.respond({ connection: 'close' }), 'ERR_HTTP2_INVALID_CONNECTION_HEADERS'],
  [(s, t) => t.respond({ te: 'gzip' }), 'ERR_HTTP2_INVALID_CONNECTION_HEADERS'],
  [(s, t) => t.respond({ 'content-type': ['a', 'b'] }), 'ERR_HTTP2_HEADER_SINGLE_VALUE'],
  [(s, t) => t.respond({ 'x-a': 'one\r\nx-b: two' }), 'ERR_INVALID_CHAR'],
  [(s, t) => t.respond({ 'x-a': 'nul\0' }), 'ERR_INVALID_CHAR'],
  [(s, t) => t.respond({ 'bad name': 'x' }), 'ERR_INVALID_HTTP_TOKEN'],
  [(s, t) => t.respond({ 'x-a': {} }), 'ERR_HTTP2_INVALID_HEADER_VALUE'],
  [(s, t) => t.respond([':status']), 'ERR_INVALID_ARG_TYPE'],
  [(s, t) => t.additionalHeaders({ ':status': 200 }), 'ERR_HTTP2_INVALID_INFO_STATUS'],
  [(s, t) => t.sendTrailers({}), 'ERR_HTTP2_TRAILERS_NOT_READY'],
  [(s, t) => t.priority({ parent: t.id }), 'ERR_HTTP2_STREAM_SELF_DEPENDENCY'],
  [(s, t) => t.priority({ weight: 0 }), 'ERR_OUT_OF_RANGE'],
  [(s, t) => t.priority({ exclusive: 1 }), 'ERR_INVALID_ARG_VALUE'],
  [(s, t) => t.close(-1), 'ERR_OUT_OF_RANGE'],
  [(s, t) => t.pushStream({}, 'callback'), 'ERR_INVALID_ARG_TYPE'],
  [(s, t) => t.respondWithFile(5), 'ERR_INVALID_ARG_TYPE'],
  [(s, t) => t.respondWithFD('x'), 'ERR_INVALID_ARG_TYPE'],
];

function expectCode(fn, code, label) {
  assert.throws(fn, (error) => {
    assert.strictEqual(error.code, code, `${label}: ${error.message}`);
    return true;
  }, label);
}

refusals.forEach(([fn, code], i) => expectCode(fn, code, `refusal ${i}`));

// Packing round trip.
const packed = http2.getPackedSettings({ enablePush: false, maxFrameSize: 20000 });
assert.strictEqual(packed.toString('hex'), '00020000000000050000' + '4e20');
assert.deepStrictEqual(http2.getUnpackedSettings(packed), { enablePush: false, maxFrameSize: 20000 });
assert.strictEqual(http2.getDefaultSettings().initialWindowSize, 65535);

const server = http2.createServer();
server.on('stream', (stream) => {
  const session = stream.session;
  streamRefusals.forEach(([fn, code], i) => expectCode(() => fn(session, stream), code, `stream ${i}`));
  // The checks ran before the binding: the session and stream still work.
  stream.respond({ 'x-ok': 'yes' });
  stream.end();
  assert.throws(() => stream.respond(), { code: 'ERR_HTTP2_HEADERS_SENT' });
});
server.listen(0, '127.0.0.1', () => {
  const client = http2.connect(`http://127.0.0.1:${server.address().port}`);
  // A client cannot request with a :status, nor CONNECT without authority.
  expectCode(() => client.request({ ':status': 200 }), 'ERR_HTTP2_INVALID_PSEUDOHEADER', 'request');
  expectCode(() => client.request({ ':method': 'CONNECT', ':authority': undefined }),
             'ERR_HTTP2_CONNECT_AUTHORITY', 'connect');
  const req = client.request();
  req.on('response', (headers) => {
    assert.strictEqual(headers['x-ok'], 'yes');
    req.resume();
    req.on('end', () => {
      client.close();
      expectCode(() => client.request(), 'ERR_HTTP2_GOAWAY_SESSION', 'after close');
      server.close();
      console.log('ok');
    });
  });
});
