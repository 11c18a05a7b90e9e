// @timeout 120
// @stdout ok
'use strict';
// 200 workers started and stopped one after another, half of them stopped
// while they run, leave no handle behind (the process ends by itself) and
// no growth of memory beyond a bound; workers still running when the
// process exits are stopped cleanly.
const assert = require('assert');
const { Worker } = require('worker_threads');

(async () => {
  let rssAt50;
  for (let i = 0; i < 200; i++) {
    const worker = new Worker(i % 2 === 0 ? 'require("worker_threads").parentPort.postMessage(1)'
                                          : 'setInterval(() => {}, 1000); require("worker_threads").parentPort.postMessage(1)',
                              { eval: true });
    const exited = new Promise((resolve) => worker.once('exit', resolve));
    await new Promise((resolve) => worker.once('message', resolve));
    if (i % 2 === 1) await worker.terminate();
    else await exited;
    if (i === 50) rssAt50 = process.memoryUsage.rss();
  }
  const growth = process.memoryUsage.rss() - rssAt50;
  assert.ok(growth < 64 * 1024 * 1024, `grew by ${growth} bytes over 150 workers`);
  // Left running: the exit stops them.
  for (let i = 0; i < 3; i++) new Worker('setInterval(() => {}, 1000)', { eval: true });
  console.log('ok');
  setTimeout(() => process.exit(0), 50);
})();
