// @stdout parent line
// @stdout from worker stdout
// @stderr from worker stderr
'use strict';
// Worker options: environment variables copied, shared (SHARE_ENV) or given;
// resource limits read back as they are in force; standard output and
// error passed through to the parent's or kept as streams; environment data
// copied at the start.
const assert = require('assert');
const { Worker, SHARE_ENV, getEnvironmentData, setEnvironmentData } = require('worker_threads');

function exitOf(worker) {
  return new Promise((resolve, reject) => {
    worker.on('error', reject);
    worker.on('exit', resolve);
  });
}

function firstMessage(code, options) {
  const worker = new Worker(code, { eval: true, ...options });
  return new Promise((resolve, reject) => {
    worker.once('message', resolve);
    worker.on('error', reject);
  });
}

function readAll(stream) {
  let text = '';
  stream.setEncoding('utf8');
  stream.on('data', (chunk) => { text += chunk; });
  return new Promise((resolve) => stream.on('end', () => resolve(text)));
}

(async () => {
  process.env.FESK_WORKER_TEST = 'parent';
  // Copied: the worker sees the parent's, its change stays its own.
  await exitOf(new Worker(`
    require('assert').strictEqual(process.env.FESK_WORKER_TEST, 'parent');
    process.env.FESK_WORKER_TEST = 'copy';
  `, { eval: true }));
  assert.strictEqual(process.env.FESK_WORKER_TEST, 'parent');
  // Shared: the worker's change is the parent's.
  await exitOf(new Worker('process.env.FESK_WORKER_TEST = "shared"', { eval: true, env: SHARE_ENV }));
  assert.strictEqual(process.env.FESK_WORKER_TEST, 'shared');
  // Given: only those variables.
  const given = await firstMessage(
    'require("worker_threads").parentPort.postMessage(Object.keys(process.env))',
    { env: { ONLY: 1 } });
  assert.deepStrictEqual(given, ['ONLY']);

  // Limits: 0 and negative take what is in force; a stack below the least
  // is raised to it. The worker waits for the parent's word before it
  // ends, so that the parent reads its limits while it still runs.
  for (const [asked, stack] of [[0, 4], [0.1, 0.1875], [8, 8]]) {
    const worker = new Worker(`
      const w = require("worker_threads");
      w.parentPort.postMessage(w.resourceLimits);
      w.parentPort.once("message", () => w.parentPort.close());
    `, { eval: true, resourceLimits: { stackSizeMb: asked, maxOldGenerationSizeMb: 64 } });
    const exited = exitOf(worker);
    const inWorker = await new Promise((resolve) => worker.once('message', resolve));
    assert.strictEqual(inWorker.stackSizeMb, stack);
    assert.strictEqual(inWorker.maxOldGenerationSizeMb, 64);
    assert.ok(inWorker.maxYoungGenerationSizeMb > 0);
    assert.deepStrictEqual(worker.resourceLimits, inWorker);
    worker.postMessage('done');
    await exited;
    assert.deepStrictEqual(worker.resourceLimits, {});
  }

  // Output: passed through by default, or kept.
  console.log('parent line');
  await exitOf(new Worker('console.log("from worker stdout"); console.error("from worker stderr")',
                          { eval: true }));
  const kept = new Worker(`
    process.stdout.write('one ');
    console.log('two');
    process.stderr.write(Buffer.from('err'));
  `, { eval: true, stdout: true, stderr: true });
  const [out, err] = await Promise.all([readAll(kept.stdout), readAll(kept.stderr), exitOf(kept)]);
  assert.strictEqual(out, 'one two\n');
  assert.strictEqual(err, 'err');

  // Environment data: a copy at the start.
  setEnvironmentData('key', { n: 1 });
  const data = await firstMessage(`
    const w = require('worker_threads');
    const before = w.getEnvironmentData('key');
    w.setEnvironmentData('key', 'changed');
    w.parentPort.postMessage(before);
  `);
  assert.deepStrictEqual(data, { n: 1 });
  assert.deepStrictEqual(getEnvironmentData('key'), { n: 1 });
  setEnvironmentData('key', undefined);
  assert.strictEqual(getEnvironmentData('key'), undefined);
})();
