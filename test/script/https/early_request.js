// @stdout ok
// A request that reaches the server in the same read as the end of the TLS
// handshake (a proxy in between holds the client's second flight and the
// request back and passes them on in one write) is still answered: it was
// decrypted before the connection was handed to the HTTP server.
'use strict';
const assert = require('assert');
const fs = require('fs');
const https = require('https');
const net = require('net');
const path = require('path');

const fixtures = path.join(__dirname, '..', '..', 'fixtures');
const read = (name) => fs.readFileSync(path.join(fixtures, name));

const server = https.createServer({ key: read('tls/localhost.key'), cert: read('tls/localhost.pem') },
                                  (req, res) => res.end(`hello ${req.url}`));

const proxy = net.createServer((client) => {
  const upstream = net.connect(server.address().port, '127.0.0.1');
  upstream.on('data', (chunk) => client.write(chunk));
  upstream.on('end', () => client.end());
  let seen = 0;
  let held = [];
  client.on('data', (chunk) => {
    if (seen++ === 0) {
      upstream.write(chunk);
      return;
    }
    if (held.length === 0) {
      setTimeout(() => {
        upstream.write(Buffer.concat(held));
        held = [];
      }, 100);
    }
    held.push(chunk);
  });
  client.on('end', () => upstream.end());
});

server.listen(0, '127.0.0.1', () => {
  proxy.listen(0, '127.0.0.1', () => {
    const options = { host: '127.0.0.1', port: proxy.address().port, path: '/early',
                      rejectUnauthorized: false, agent: false };
    https.get(options, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => { body += chunk; });
      res.on('end', () => {
        assert.strictEqual(body, 'hello /early');
        proxy.close();
        server.close(() => console.log('ok'));
      });
    });
  });
});
