// @stdout ok
'use strict';
// A worker that ends with an uncaught error while its parent is busy: when
// the parent's loop runs again the worker's messages, its output, its
// 'error' and its exit are all waiting, and they come in that order, none
// lost (the exit used to be handled before the error and output still
// queued in the worker's internal port).
const assert = require('assert');
const { Worker } = require('worker_threads');

function endWhileBusy(ending) {
  const flag = new Int32Array(new SharedArrayBuffer(4));
  const worker = new Worker(`
    const { workerData: flag, parentPort } = require('worker_threads');
    parentPort.postMessage('before');
    console.log('out');
    Atomics.store(flag, 0, 1);
    Atomics.notify(flag, 0);
    ${ending}
  `, { eval: true, workerData: flag, stdout: true });
  const seen = [];
  worker.on('message', (m) => seen.push(m));
  worker.on('error', (e) => seen.push(e.code ?? e.message));
  worker.stdout.on('data', (chunk) => seen.push(String(chunk)));
  // Busy until the worker has thrown and, almost surely, its thread ended.
  Atomics.wait(flag, 0, 0);
  Atomics.wait(flag, 0, 1, 100);
  return new Promise((resolve) => worker.on('exit', (code) => {
    seen.push(code);
    // Output pushed before 'exit' is read on a later tick.
    setImmediate(() => resolve(seen));
  }));
}

(async () => {
  for (const [ending, error] of [
    ['throw new TypeError("bad");', 'bad'],
    ['Promise.reject(new RangeError("late"));', 'late'],
    ['throw function notClonable() {};', 'ERR_WORKER_UNSERIALIZABLE_ERROR'],
  ]) {
    const seen = await endWhileBusy(ending);
    assert.deepStrictEqual(seen.filter((x) => x !== 'out\n'), ['before', error, 1], ending);
    assert.ok(seen.includes('out\n'), ending);
  }
  console.log('ok');
})();
