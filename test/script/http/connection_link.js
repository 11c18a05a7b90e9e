// @stdout ok
// A request and its response lead to their connection (the response tells
// it when it has finished, the request when its reader wants more), but a
// program that walks their symbol-keyed fields, own and inherited, finds
// nothing it can call; a link it puts in a request's field itself opens to
// nothing, and the server goes on answering on that connection. The reads
// of a body its reader paused resume through the link.
'use strict';
const assert = require('assert');
const http = require('http');
const net = require('net');

// Every function reachable from `value` through its properties (any key,
// own or inherited), `depth` steps deep.
function callables(value, depth, seen = new Set()) {
  if ((typeof value !== 'object' && typeof value !== 'function') || value === null) return [];
  if (seen.has(value)) return [];
  seen.add(value);
  const found = typeof value === 'function' ? [value] : [];
  if (depth === 0) return found;
  for (let object = value; object !== null; object = Object.getPrototypeOf(object)) {
    for (const key of Reflect.ownKeys(object)) {
      const descriptor = Object.getOwnPropertyDescriptor(object, key);
      if ('value' in descriptor) found.push(...callables(descriptor.value, depth - 1, seen));
    }
  }
  return found;
}

function symbolFields(message) {
  const values = [];
  for (let object = message; object !== null; object = Object.getPrototypeOf(object)) {
    for (const key of Object.getOwnPropertySymbols(object)) {
      const descriptor = Object.getOwnPropertyDescriptor(object, key);
      const value = descriptor.value;
      if (typeof value === 'object' && value !== null) values.push([key, value]);
    }
  }
  return values;
}

let requests = 0;
const server = http.createServer((req, res) => {
  requests++;
  if (req.url === '/body') {
    // Paused until the whole body waits in the connection: the reads stop,
    // and reading it starts them again.
    setTimeout(() => {
      let length = 0;
      req.on('data', (chunk) => { length += chunk.length; });
      req.on('end', () => res.end(`${length}`));
    }, 50);
    return;
  }
  for (const message of [req, res]) {
    for (const [key, value] of symbolFields(message)) {
      assert.deepStrictEqual(callables(value, 3), [], `${String(key)} leads to a function`);
      // A program's own object in a request's field: reading the request
      // must not call it.
      if (message === req && Object.getPrototypeOf(value) === null && Object.isFrozen(value)) {
        message[key] = { resumeReads() { throw new Error('called'); }, socket: null };
      }
    }
  }
  req.resume();
  res.end('hello');
});

server.listen(0, '127.0.0.1', () => {
  const socket = net.connect(server.address().port, '127.0.0.1');
  const body = 'x'.repeat(1 << 20);
  socket.write('GET /a HTTP/1.1\r\nHost: x\r\n\r\n');
  let text = '';
  socket.setEncoding('latin1').on('data', (chunk) => {
    text += chunk;
    const answers = text.split('HTTP/1.1 200 OK').length - 1;
    if (answers === 1 && text.endsWith('hello')) {
      socket.write('GET /b HTTP/1.1\r\nHost: x\r\n\r\n');
    } else if (answers === 2 && text.endsWith('hello')) {
      socket.write(`POST /body HTTP/1.1\r\nHost: x\r\nContent-Length: ${body.length}\r\n\r\n`);
      socket.write(body);
    } else if (answers === 3 && text.endsWith(`\r\n\r\n${body.length}`)) {
      assert.strictEqual(requests, 3);
      socket.end();
      server.close(() => console.log('ok'));
    }
  });
});
