// Thread-safe functions of a C add-on across Worker threads: made in a
// worker and fed by native threads there, made on the main thread and fed
// from a worker's native code, and left with items queued when a worker
// ends (by process.exit() or terminate()).
'use strict';
const assert = require('assert');
const { once } = require('events');
const { Worker } = require('worker_threads');
const file = `${process.env.FESK_TEST_ADDONS}/threadsafe_workers.addon`;
const t = require(file);

const SHUTTING_DOWN = 16;

function run(source) {
  const worker = new Worker(`
    const { parentPort } = require('worker_threads');
    const t = require(${JSON.stringify(file)});
    ${source}`, { eval: true });
  const messages = [];
  worker.on('message', (message) => messages.push(message));
  return { worker, messages, exit: once(worker, 'exit').then(([code]) => code) };
}

(async () => {
  // Two workers at once, each with four native threads making 500
  // blocking calls through a queue of 8, all delivered on the worker.
  const feeds = [run(`t.fromThreads(4, 500, (delivered, refused) =>
                        parentPort.postMessage([delivered, refused]));`),
                 run(`t.fromThreads(4, 500, (delivered, refused) =>
                        parentPort.postMessage([delivered, refused]));`)];
  for (const feed of feeds) {
    assert.strictEqual(await feed.exit, 0);
    assert.deepStrictEqual(feed.messages, [[2000, 0]]);
  }

  // A function of the main thread, fed by a worker's native code with
  // blocking calls through a queue of 4: every item in order, then the
  // finalizer once.
  const items = [];
  let finalized = 0;
  const finished = new Promise((resolve) => {
    t.makeShared((n) => items.push(n), () => { finalized++; resolve(); });
  });
  const caller = run(`parentPort.postMessage(t.callShared(300));`);
  assert.strictEqual(await caller.exit, 0);
  assert.deepStrictEqual(caller.messages, [300]);
  await finished;
  await new Promise(setImmediate);
  assert.deepStrictEqual(items, Array.from({ length: 300 }, (_, i) => i + 1));
  assert.strictEqual(finalized, 1);

  // A worker that ends with two items queued and a native thread blocked
  // on a full queue: the thread is let go (FunctionShuttingDown), the
  // finalizer runs once, and both items come back without an environment.
  for (const end of ['process.exit(0);', `parentPort.postMessage('full'); for (;;);`]) {
    const held = run(`if (t.holdAtExit()) { ${end} }`);
    if (end.includes('for')) {
      await once(held.worker, 'message');
      await held.worker.terminate();
    }
    await held.exit;
    assert.deepStrictEqual(t.exitCounts(), [1, 2, SHUTTING_DOWN], end);
  }
})().catch((error) => { console.error(error); process.exit(1); });
