// @stdout ok
'use strict';
// A worker's heap snapshot as its parent reads it: taken on the worker's
// thread while it waits for messages and while it runs a long loop (the
// request interrupts the script), two at once, and read by the parent as a
// stream whose document holds what the worker made and nothing of the
// parent's. A worker that ends while a snapshot is asked for settles the
// promise (a stream or ERR_WORKER_NOT_RUNNING), and one that has ended
// rejects at once.
const assert = require('assert');
const { Worker } = require('worker_threads');
const { readSnapshot } = require('../lib/fixtures/heap_snapshot_reader');

class ParentOnlyThing {}
globalThis.parentThing = new ParentOnlyThing();

async function read(stream) {
  let text = '';
  stream.setEncoding('utf8');
  for await (const chunk of stream) text += chunk;
  return readSnapshot(text);
}

function objectsNamed(snapshot, name) {
  return snapshot.named(name).filter((node) => node.type === 'object');
}

const workerSource = `
  const { parentPort } = require('worker_threads');
  class WorkerOnlyThing { constructor() { this.payload = [1, 2, 3]; } }
  globalThis.workerThing = new WorkerOnlyThing();
  parentPort.on('message', (message) => {
    if (message === 'spin') {
      parentPort.postMessage('spinning');
      const end = Date.now() + 60000;
      while (Date.now() < end);
    }
    if (message === 'exit') process.exit(0);
  });
  parentPort.postMessage('ready');
`;

function start() {
  const worker = new Worker(workerSource, { eval: true });
  const ready = new Promise((resolve) => worker.once('message', resolve));
  return { worker, ready };
}

(async () => {
  const { worker, ready } = start();
  await ready;
  const [first, second] = await Promise.all([worker.getHeapSnapshot(), worker.getHeapSnapshot()]);
  for (const snapshot of [await read(first), await read(second)]) {
    const things = objectsNamed(snapshot, 'WorkerOnlyThing');
    assert.strictEqual(things.length, 1);
    assert.ok(snapshot.pathFromRoot(things[0]).length > 0);
    assert.strictEqual(objectsNamed(snapshot, 'ParentOnlyThing').length, 0);
  }

  // Busy in script: the request is answered from inside the loop.
  worker.postMessage('spin');
  await new Promise((resolve) => worker.once('message', resolve));
  const busy = await read(await worker.getHeapSnapshot());
  assert.strictEqual(objectsNamed(busy, 'WorkerOnlyThing').length, 1);
  const exited = new Promise((resolve) => worker.once('exit', resolve));
  await worker.terminate();
  await exited;
  await assert.rejects(worker.getHeapSnapshot(), { code: 'ERR_WORKER_NOT_RUNNING' });

  // Ending while the snapshot is asked for, by the parent or by itself.
  for (let i = 0; i < 6; i++) {
    const { worker: ending, ready: endingReady } = start();
    await endingReady;
    const pending = ending.getHeapSnapshot();
    if (i % 2 === 0) ending.terminate();
    else ending.postMessage('exit');
    try {
      const snapshot = await read(await pending);
      assert.strictEqual(objectsNamed(snapshot, 'WorkerOnlyThing').length, 1);
    } catch (err) {
      assert.strictEqual(err.code, 'ERR_WORKER_NOT_RUNNING');
    }
  }
  console.log('ok');
})();
