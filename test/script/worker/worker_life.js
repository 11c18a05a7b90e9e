// @stdout ok
'use strict';
// A worker's life seen from its parent: messages both ways, workerData and
// argv, the exit codes of a normal end, of process.exit(3) and of an
// uncaught error (which reaches the parent as 'error', its class kept), a
// stop right after launch that runs no script and reports 0, rejected
// runtime arguments, and what the module shows on each side.
const assert = require('assert');
const { Worker, isMainThread, parentPort, threadId, workerData } = require('worker_threads');

assert.strictEqual(isMainThread, true);
assert.strictEqual(parentPort, null);
assert.strictEqual(threadId, 0);
assert.strictEqual(workerData, null);

function run(code, options = {}) {
  return new Promise((resolve) => {
    const worker = new Worker(code, { eval: true, ...options });
    const seen = { messages: [], errors: [], threadId: worker.threadId };
    worker.on('message', (m) => seen.messages.push(m));
    worker.on('error', (e) => seen.errors.push(e));
    worker.on('exit', (code) => resolve({ ...seen, code, after: worker.threadId }));
  });
}

(async () => {
  // Messages, workerData, argv and what a worker knows of itself.
  const normal = await run(`
    const w = require('worker_threads');
    w.parentPort.postMessage({ data: w.workerData, argv: process.argv.slice(2),
                               main: w.isMainThread, id: w.threadId });
  `, { workerData: { list: [1, 2n], when: new Date(7) }, argv: ['a', 5] });
  assert.strictEqual(normal.code, 0);
  assert.deepStrictEqual(normal.errors, []);
  assert.deepStrictEqual(normal.messages, [{
    data: { list: [1, 2n], when: new Date(7) }, argv: ['a', '5'], main: false, id: normal.threadId,
  }]);
  assert.ok(normal.threadId > 0);
  assert.strictEqual(normal.after, -1);

  // The parent's messages arrive; exit code from process.exit wins.
  const echo = await new Promise((resolve) => {
    const worker = new Worker(`
      const { parentPort } = require('worker_threads');
      parentPort.on('message', (m) => {
        parentPort.postMessage(m * 2);
        process.exit(3);
      });
    `, { eval: true });
    let reply;
    worker.on('message', (m) => { reply = m; });
    worker.on('exit', (code) => resolve({ code, reply }));
    worker.postMessage(21);
  });
  assert.deepStrictEqual(echo, { code: 3, reply: 42 });

  // An uncaught error ends the worker with 1 and reaches the parent.
  const thrown = await run('class Mine extends TypeError {}; throw new TypeError("bad input");');
  assert.strictEqual(thrown.code, 1);
  assert.strictEqual(thrown.errors.length, 1);
  assert.ok(thrown.errors[0] instanceof TypeError);
  assert.strictEqual(thrown.errors[0].message, 'bad input');
  // A rejection nobody handles ends it the same way.
  const rejected = await run('Promise.reject(new RangeError("late"));');
  assert.strictEqual(rejected.code, 1);
  assert.strictEqual(rejected.errors[0].message, 'late');
  // A value the clone refuses is reported as such.
  const odd = await run('throw function notClonable() {};');
  assert.strictEqual(odd.code, 1);
  assert.strictEqual(odd.errors[0].code, 'ERR_WORKER_UNSERIALIZABLE_ERROR');

  // Stopped right after launch: no script ran, code 0.
  const stopped = await new Promise((resolve) => {
    const worker = new Worker('require("fs").writeFileSync(1, "ran\\n")', { eval: true });
    const result = worker.terminate();
    worker.on('exit', (code) => resolve(result.then((r) => [code, r])));
  });
  assert.deepStrictEqual(stopped, [0, 0]);

  // terminate() of a worker that runs: code 1.
  const busy = new Worker('setInterval(() => {}, 1000); require("worker_threads").parentPort.postMessage("up")',
                          { eval: true });
  await new Promise((resolve) => busy.once('message', resolve));
  assert.strictEqual(await busy.terminate(), 1);
  assert.strictEqual(await busy.terminate(), 1);

  // Refused runtime arguments and bad options, before any thread.
  assert.throws(() => new Worker('0', { eval: true, execArgv: ['--no-such-option'] }),
                { code: 'ERR_WORKER_INVALID_EXEC_ARGV' });
  assert.throws(() => new Worker('file.js'), { code: 'ERR_WORKER_PATH' });
  assert.throws(() => new Worker(5), { code: 'ERR_INVALID_ARG_TYPE' });
  assert.throws(() => new Worker('0', { eval: true, argv: 'x' }), { code: 'ERR_INVALID_ARG_TYPE' });
  assert.throws(() => new Worker('0', { eval: true, env: 5 }), { code: 'ERR_INVALID_ARG_TYPE' });
  assert.throws(() => new Worker('0', { eval: true, resourceLimits: { stackSizeMb: 'x' } }),
                { code: 'ERR_INVALID_ARG_TYPE' });
  // Accepted runtime arguments reach the worker.
  const accepted = await run(`
    require('worker_threads').parentPort.postMessage(process.execArgv);
  `, { execArgv: ['--no-warnings'] });
  assert.deepStrictEqual(accepted.messages, [['--no-warnings']]);
  console.log('ok');
})();
