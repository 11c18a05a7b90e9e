// @stdout five programs done
'use strict';
// Programs that reach native objects the way the built-in modules do not
// guard (a parser from executionAsyncResource(), a handle's constructor, a
// secure context's fields, a forged `_handle`, a handle's methods with odd
// arguments): each ends with a thrown coded error or carries on, and the
// process goes on to the next.
const assert = require('assert');
const net = require('net');
const { createHistogram } = require('perf_hooks');
const tls = require('tls');
const zlib = require('zlib');
const { codeOf, serverParser } = require('./fixtures/reach');

// The server's parser, handed a parser object as its stream, with a number
// stored where a stream's pointer could have been read.
async function forgedParserStream() {
  const { parser, finish } = await serverParser();
  const forged = new parser.constructor();
  forged[0] = 1e-310;
  parser.detachStream();
  assert.strictEqual(codeOf(() => parser.attachStream(forged)), 'ERR_INVALID_ARG_TYPE');
  await finish();
}

// A native constructor called without new.
function constructorWithoutNew() {
  return new Promise((resolve) => {
    const server = net.createServer().listen(0, '127.0.0.1', () => {
      assert.throws(() => server._handle.constructor(), { name: 'TypeError', message: 'Illegal constructor' });
      server.close(resolve);
    });
  });
}

// A secure context's fields overwritten before the TLS layer uses it: what
// the layer hands the binding is not among them.
function secureContextFields() {
  return new Promise((resolve) => {
    const ctx = tls.createSecureContext({});
    for (const key of Reflect.ownKeys(ctx)) ctx[key] = {};
    ctx[Object.getOwnPropertySymbols(ctx)[0]] = {};
    const s = net.createServer((c) => c.destroy()).listen(0, '127.0.0.1', () => {
      tls.connect({ port: s.address().port, host: '127.0.0.1', secureContext: ctx })
        .on('error', () => s.close(resolve));
    });
  });
}

// A TLS socket over an object whose `_handle` is no handle.
function forgedHandle() {
  assert.strictEqual(codeOf(() => new tls.TLSSocket({ _handle: {}, connecting: false, destroy() {},
                                                      once() {}, on() {} })),
                     'ERR_INVALID_ARG_TYPE');
}

// A connected socket's handle called with odd arguments.
function handleMethods() {
  return new Promise((resolve) => {
    const server = net.createServer((c) => {
      assert.strictEqual(codeOf(() => c._handle.setBlocking()), 'ERR_MISSING_ARGS');
      c.destroy();
    }).listen(0, '127.0.0.1', () => {
      const c = net.connect(server.address().port, '127.0.0.1', () => {
        assert.strictEqual(codeOf(() => c._handle.setBlocking()), 'ERR_MISSING_ARGS');
        c.destroy();
        server.close(resolve);
      });
    });
  });
}

// A compression handle set up with a result array too short for a write's
// two counts.
function codecResults() {
  const Zlib = zlib.createGzip()._handle.constructor;
  const Brotli = zlib.createBrotliCompress()._handle.constructor;
  const short = new Uint32Array(1);
  const cases = [
    () => new Zlib(zlib.constants.GZIP).init(15, 1, 8, 0, short, () => {}, undefined),
    () => new Brotli(zlib.constants.BROTLI_ENCODE).init(new Uint32Array(0), short, () => {}),
  ];
  for (const init of cases) assert.strictEqual(codeOf(init), 'ERR_INVALID_ARG_TYPE');
}

// A histogram's native object, reached through its symbol-keyed field, with
// odd bounds, values, percentiles and a foreign histogram to add.
function histogramFields() {
  const nativeOf = (histogram) => histogram[Object.getOwnPropertySymbols(histogram)[0]];
  const native = nativeOf(createHistogram());
  const Native = native.constructor;
  const cases = [
    [() => new Native({}, 10, 3), 'ERR_INVALID_ARG_TYPE'],
    [() => new Native(1, 10n, -1), 'ERR_INVALID_ARG_TYPE'],
    [() => new Native(0, 10, 3), 'ERR_OUT_OF_RANGE'],
    [() => new Native(1, 10, 9), 'ERR_OUT_OF_RANGE'],
    [() => new Native(2n ** 70n, 1, 3), 'ERR_OUT_OF_RANGE'],
    [() => native.record('1'), 'ERR_INVALID_ARG_TYPE'],
    [() => native.getPercentile(0), 'ERR_INVALID_ARG_TYPE'],
    [() => native.getPercentileBig(NaN), 'ERR_INVALID_ARG_TYPE'],
    [() => native.add({}), 'ERR_INVALID_ARG_TYPE'],
    [() => native.add(createHistogram()), 'ERR_INVALID_ARG_TYPE'],
    [() => native.add(nativeOf(createHistogram())), 'no error'],
  ];
  for (const [call, expected] of cases) assert.strictEqual(codeOf(call), expected, `${call}`);
}

(async () => {
  await forgedParserStream();
  await constructorWithoutNew();
  await secureContextFields();
  forgedHandle();
  await handleMethods();
  codecResults();
  histogramFields();
  console.log('five programs done');
})();
