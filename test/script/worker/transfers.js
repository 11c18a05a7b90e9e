// @stdout ok
'use strict';
// The native objects that travel in messages, sent to a worker: a secret
// and an asymmetric key, a socket address, a block list, an X.509
// certificate and a blob are cloned (the worker answers from its copies);
// a file handle is moved (closed to the sender, readable by the worker);
// a histogram shares its counts with the worker's copy; a
// SharedArrayBuffer is the same memory on both threads (Atomics.wait in
// the worker, notify from the parent); a transferred ArrayBuffer is
// detached here; a wasm module runs there.
const assert = require('assert');
const crypto = require('crypto');
const fs = require('fs');
const net = require('net');
const path = require('path');
const { Blob } = require('buffer');
const { createHistogram } = require('perf_hooks');
const { Worker } = require('worker_threads');

const certificate = new crypto.X509Certificate(
  fs.readFileSync(path.join(__dirname, '../../fixtures/x509/ca.pem')));
const secret = crypto.createSecretKey(Buffer.from('0123456789abcdef'));
const { privateKey } = crypto.generateKeyPairSync('ec', { namedCurve: 'P-256' });
const address = new net.SocketAddress({ address: '10.0.0.1', port: 80 });
const blockList = new net.BlockList();
blockList.addAddress('10.0.0.2');
const blob = new Blob(['blob text']);
const histogram = createHistogram();
histogram.record(5);
const shared = new Int32Array(new SharedArrayBuffer(8));
const moved = new Uint8Array([1, 2, 3]).buffer;
const wasm = new WebAssembly.Module(new Uint8Array([
  0, 97, 115, 109, 1, 0, 0, 0, 1, 7, 1, 96, 2, 127, 127, 1, 127, 3, 2, 1, 0, 7, 7, 1, 3, 97, 100,
  100, 0, 0, 10, 9, 1, 7, 0, 32, 0, 32, 1, 106, 11]));
const file = path.join(fs.mkdtempSync(path.join(require('os').tmpdir(), 'fesk-transfer-')), 'f');
fs.writeFileSync(file, 'file text');

(async () => {
  const handle = await fs.promises.open(file, 'r');
  const worker = new Worker(`
    const { parentPort } = require('worker_threads');
    parentPort.once('message', async (m) => {
      const answer = {
        secret: m.secret.export().toString(),
        privateType: m.privateKey.asymmetricKeyType + ' ' + m.privateKey.type,
        publicPem: require('crypto').createPublicKey(m.privateKey).export({ type: 'spki', format: 'pem' }),
        address: m.address.address + ':' + m.address.port,
        blocked: [m.blockList.check('10.0.0.2'), m.blockList.check('10.0.0.3')],
        subject: m.certificate.subject,
        blob: await m.blob.text(),
        file: (await m.handle.readFile()).toString(),
        moved: [...new Uint8Array(m.moved)],
        sum: new WebAssembly.Instance(m.wasm).exports.add(2, 3),
      };
      await m.handle.close();
      m.histogram.record(7);
      answer.count = m.histogram.count;
      parentPort.postMessage(answer);
      // Shared memory: wait here for the parent's store and notify.
      Atomics.store(m.shared, 1, 1);
      Atomics.wait(m.shared, 0, 0);
      parentPort.postMessage(Atomics.load(m.shared, 0));
    });
  `, { eval: true });
  worker.postMessage({ secret, privateKey, address, blockList, certificate, blob, histogram,
                       shared, moved, wasm, handle }, [moved, handle]);
  assert.strictEqual(moved.byteLength, 0);
  assert.strictEqual(handle.fd, -1);

  const messages = [];
  worker.on('message', (m) => messages.push(m));
  await new Promise((resolve) => worker.once('message', resolve));
  const answer = messages[0];
  assert.deepStrictEqual(answer, {
    secret: '0123456789abcdef',
    privateType: 'ec private',
    publicPem: crypto.createPublicKey(privateKey).export({ type: 'spki', format: 'pem' }),
    address: '10.0.0.1:80',
    blocked: [true, false],
    subject: certificate.subject,
    blob: 'blob text',
    file: 'file text',
    moved: [1, 2, 3],
    sum: 5,
    count: 2,
  });
  // The worker's record shows here: the counts are one.
  assert.strictEqual(histogram.count, 2);
  assert.strictEqual(histogram.max, 7);

  while (Atomics.load(shared, 1) !== 1) await new Promise((resolve) => setImmediate(resolve));
  Atomics.store(shared, 0, 42);
  Atomics.notify(shared, 0);
  const code = await new Promise((resolve) => worker.on('exit', resolve));
  assert.strictEqual(code, 0);
  assert.deepStrictEqual(messages.slice(1), [42]);
  fs.rmSync(path.dirname(file), { recursive: true });
  console.log('ok');
})();
