// @stdout ok
'use strict';
// An AsyncLocalStorage store follows what a program queues inside run():
// ticks, microtasks, timers, immediates, file and socket callbacks, and
// await (of timers and of file promises). Two runs whose callbacks
// interleave each keep their own store; resources made outside any run
// (the server below) see none.
const assert = require('assert');
const fs = require('fs');
const net = require('net');
const { AsyncLocalStorage } = require('async_hooks');

const als = new AsyncLocalStorage();
const seen = [];
let closed = 0;
const note = (what) => seen.push(`${what}:${als.getStore()?.name}`);

const server = net.createServer((socket) => {
  note('connection');
  socket.on('data', (data) => socket.end(data));
});
server.listen(0, '127.0.0.1', () => {
  for (const name of ['a', 'b']) {
    als.run({ name }, async () => {
      process.nextTick(() => note(`${name}-tick`));
      queueMicrotask(() => note(`${name}-microtask`));
      setImmediate(() => note(`${name}-immediate`));
      await new Promise((resolve) => setTimeout(resolve, name === 'a' ? 30 : 10));
      note(`${name}-await-timer`);
      await fs.promises.readFile(__filename);
      note(`${name}-await-fs`);
      await new Promise((resolve) => fs.stat(__filename, () => {
        note(`${name}-fs-callback`);
        resolve();
      }));
      const client = net.connect(server.address().port, '127.0.0.1', () => {
        note(`${name}-connect`);
        client.end('x');
      });
      client.on('data', () => note(`${name}-socket-data`));
      client.on('close', () => {
        note(`${name}-close`);
        // The last run to finish closes the server, whichever it is.
        if (++closed === 2) server.close();
      });
    });
  }
  assert.strictEqual(als.getStore(), undefined);
});

process.on('exit', () => {
  for (const name of ['a', 'b']) {
    for (const what of ['tick', 'microtask', 'immediate', 'await-timer', 'await-fs',
                        'fs-callback', 'connect', 'socket-data', 'close']) {
      assert.ok(seen.includes(`${name}-${what}:${name}`), `${name}-${what} in ${seen}`);
    }
  }
  assert.ok(seen.includes('connection:undefined'), `${seen}`);
  console.log('ok');
});
