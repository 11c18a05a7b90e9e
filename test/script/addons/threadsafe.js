// Thread-safe functions of a C add-on, fed from the loop thread and from
// native threads. The add-on logs what the loop thread sees: "item N" given
// to script, "back N" handed back without an environment, "finalized" with
// the statuses its threads' calls returned.
'use strict';
const assert = require('assert');
const { spawnSync } = require('child_process');
const file = `${process.env.FESK_TEST_ADDONS}/threadsafe.addon`;
const t = require(file);

const OK = 0, BAD = 1, AT_LIMIT = 15, SHUTTING_DOWN = 16;

// The log up to and including the finalizer's line (and what follows it in
// the same turn).
function untilFinalized() {
  const lines = [];
  return new Promise((resolve) => {
    (function poll() {
      const text = t.takeLog();
      if (text) lines.push(...text.split(','));
      if (lines.some((line) => line.startsWith('finalized'))) resolve(lines);
      else setTimeout(poll, 2);
    })();
  });
}

(async () => {
  // Queue limit 1: a second non-blocking call is refused; a thread's
  // blocking call waits for the loop to take the first item.
  assert.deepStrictEqual(t.limitOne(), [OK, AT_LIMIT]);
  assert.deepStrictEqual(await untilFinalized(), ['item 1', 'item 3', 'finalized 0']);

  // After the last release, queued items still reach script, then the
  // finalizer runs once; after an abort they come back after it.
  assert.strictEqual(t.queue('release', 3), OK);
  assert.deepStrictEqual(await untilFinalized(), ['item 1', 'item 2', 'item 3', 'finalized']);
  assert.strictEqual(t.queue('abort', 2), OK);
  assert.deepStrictEqual(await untilFinalized(), ['finalized', 'back 1', 'back 2']);

  // One abort releases all three callers blocked on a full queue.
  t.abortWakesAll();
  assert.deepStrictEqual(await untilFinalized(), ['finalized 16 16 16', 'back 1']);
  assert.strictEqual(SHUTTING_DOWN, 16);

  // Releasing past 0 is refused.
  assert.deepStrictEqual(t.releaseTwice(), [OK, BAD]);
  await untilFinalized();

  // 1,500 items queued at once reach script over two wake-ups: at most 999
  // in one, so that other callbacks (this immediate) get their turn.
  const batches = [];
  let count = 0, counted = 0;
  t.queue('release', 1500, () => {
    if (count++ === counted) {
      setImmediate(() => { batches.push(count - counted); counted = count; });
    }
  });
  await untilFinalized();
  await new Promise(setImmediate);
  assert.deepStrictEqual(batches, [999, 501]);

  // Eight threads calling blocking through a queue of 16.
  t.stress(8, 2000, 16);
  assert.deepStrictEqual(await untilFinalized(), ['finalized 0 0 0 0 0 0 0 0 delivered 16000']);

  // An exception the callback leaves is a warning and dropped, unless the
  // option makes it uncaught.
  const warning = new Promise((resolve) => process.once('warning', resolve));
  t.queue('release', 1, () => { throw new Error('from the callback'); });
  assert.strictEqual((await warning).code, 'ADDON_EXCEPTION_DROPPED');
  await untilFinalized();
  const strict = spawnSync(process.execPath, ['--addon-exceptions-uncaught', '-e', `
    require(${JSON.stringify(file)}).queue('release', 1, () => { throw new Error('from the callback'); });`]);
  assert.strictEqual(strict.status, 1);
  assert.match(strict.stderr.toString(), /from the callback/);

  // Teardown with items queued: the finalizer, then the items handed back.
  const teardown = spawnSync(process.execPath, ['-e', `
    require(${JSON.stringify(file)}).queue('keep', 2);`]);
  assert.strictEqual(teardown.status, 0, teardown.stderr.toString());
  assert.strictEqual(teardown.stderr.toString(), 'finalized\nback 1\nback 2\n');
})().catch((error) => { console.error(error); process.exit(1); });
