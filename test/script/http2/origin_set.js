// @stdout ok
// A client's origin set: over TLS it starts with the origin connected to
// and takes in the valid origins of the server's ORIGIN frames; a cleartext
// session has none.
'use strict';
const assert = require('assert');
const fs = require('fs');
const http2 = require('http2');
const path = require('path');
const { once } = require('events');

const fixtures = path.join(__dirname, '..', '..', 'fixtures');
const tlsOptions = {
  key: fs.readFileSync(path.join(fixtures, 'tls/localhost.key')),
  cert: fs.readFileSync(path.join(fixtures, 'tls/localhost.pem')),
};

async function main() {
  const secure = http2.createSecureServer(tlsOptions);
  secure.on('session', (session) => {
    session.origin('https://a.example', new URL('https://b.example:8443/x'));
  });
  await new Promise((resolve) => secure.listen(0, '127.0.0.1', resolve));
  const port = secure.address().port;
  const client = http2.connect(`https://localhost:${port}`, {
    ca: fs.readFileSync(path.join(fixtures, 'x509/ca.pem')),
    lookup: (host, options, callback) => callback(null, '127.0.0.1', 4),
  });
  assert.deepStrictEqual(client.originSet, [`https://localhost:${port}`]);
  const [origins] = await once(client, 'origin');
  assert.deepStrictEqual(origins, ['https://a.example', 'https://b.example:8443']);
  assert.deepStrictEqual(client.originSet,
                         [`https://localhost:${port}`, 'https://a.example', 'https://b.example:8443']);
  // A copy: changing it changes nothing.
  client.originSet.push('https://c.example');
  assert.strictEqual(client.originSet.length, 3);
  client.close();
  secure.close();

  const plain = http2.createServer();
  await new Promise((resolve) => plain.listen(0, '127.0.0.1', resolve));
  const cleartext = http2.connect(`http://127.0.0.1:${plain.address().port}`);
  await once(cleartext, 'connect');
  assert.strictEqual(cleartext.originSet, undefined);
  cleartext.close();
  plain.close();
  console.log('ok');
}

main();
