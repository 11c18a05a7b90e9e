// Reports with running workers: each worker writes its own part on its own
// thread and the parent embeds them in its "workers" array; workers that end
// while reports are being made never keep a report waiting.
'use strict';
const assert = require('assert');
const { Worker } = require('worker_threads');

const kWorkers = 3;
const workers = [];
let ready = 0;
for (let i = 0; i < kWorkers; i++) {
  const worker = new Worker(
    'const { parentPort } = require("worker_threads");' +
    'parentPort.postMessage("ready"); setInterval(() => {}, 1000);', { eval: true });
  worker.on('message', () => { if (++ready === kWorkers) withWorkers(); });
  workers.push(worker);
}

function withWorkers() {
  const report = process.report.getReport();
  assert.strictEqual(report.workers.length, kWorkers);
  const threads = report.workers.map((part) => {
    assert.strictEqual(part.header.event, 'Worker report');
    return part.header.threadId;
  });
  assert.deepStrictEqual([...threads].sort(), workers.map((w) => w.threadId).sort());
  endingWorkers(workers, 0);
}

// Workers stopped while reports run: every report completes, with no more
// worker parts than workers.
function endingWorkers(list, round) {
  if (round === 20) {
    for (const worker of list) worker.terminate();
    console.log('ok');
    return;
  }
  const worker = new Worker('process.exit(0)', { eval: true });
  const report = process.report.getReport();
  assert(report.workers.length <= list.length + 1);
  worker.on('exit', () => setImmediate(() => endingWorkers(list, round + 1)));
}
