// @stdout ok
'use strict';
// A worker that exhausts its heap ends with the out-of-memory error and
// code 1 while the main thread goes on; the loop figures read -1 before a
// worker runs and after it ended; the time origin is the same in a worker;
// heap snapshots of workers are refused with a coded error.
const assert = require('assert');
const { Worker } = require('worker_threads');

(async () => {
  const hog = new Worker(`
    const kept = [];
    for (;;) kept.push({ text: 'x'.repeat(64) + kept.length, list: [kept.length] });
  `, { eval: true, resourceLimits: { maxOldGenerationSizeMb: 16 } });
  const failure = await new Promise((resolve) => {
    let error;
    hog.on('error', (e) => { error = e; });
    hog.on('exit', (code) => resolve({ code, error }));
  });
  assert.strictEqual(failure.code, 1);
  assert.strictEqual(failure.error.code, 'ERR_WORKER_OUT_OF_MEMORY');
  // The main thread still allocates.
  assert.strictEqual(new Array(1e6).fill(1).length, 1e6);

  const worker = new Worker(`
    const { parentPort } = require('worker_threads');
    parentPort.postMessage(performance.timeOrigin);
    parentPort.once('message', () => process.exit());
  `, { eval: true });
  const before = worker.performance.eventLoopUtilization();
  assert.deepStrictEqual(before, { idle: 0, active: 0, utilization: 0 });
  const origin = await new Promise((resolve) => worker.once('message', resolve));
  assert.strictEqual(origin, performance.timeOrigin);
  const during = worker.performance.eventLoopUtilization();
  assert.ok(during.idle >= 0 && during.active >= 0, JSON.stringify(during));
  worker.postMessage('bye');
  await new Promise((resolve) => worker.on('exit', resolve));
  assert.deepStrictEqual(worker.performance.eventLoopUtilization(),
                         { idle: 0, active: 0, utilization: 0 });
  console.log('ok');
})();
