// Asynchronous work, async contexts and callback scopes through a C add-on,
// as the async hooks see them. One pool thread, so that work queued behind
// a running one is still waiting when it is cancelled.
// @args --expose-gc
// @env UV_THREADPOOL_SIZE=1
'use strict';
const assert = require('assert');
const hooks = require('async_hooks');
const { constants: { errno } } = require('os');
const a = require(`${process.env.FESK_TEST_ADDONS}/async.addon`);

const OK = 0, BAD = 1, FAILED = 9, WAITING = 10, ABORTED = 11, UNBALANCED = 14;

// What the hooks saw of the add-on's resources: [event, type or id].
const events = [];
const types = new Map();
const hook = hooks.createHook({
  init(id, type) {
    if (!type.startsWith('AddonTest')) return;
    types.set(id, type);
    events.push(['init', type]);
  },
  before(id) { if (types.has(id)) events.push(['before', types.get(id)]); },
  after(id) { if (types.has(id)) events.push(['after', types.get(id)]); },
  destroy(id) { if (types.has(id)) events.push(['destroy', types.get(id)]); },
});
const seen = (type) => events.filter(([, t]) => t === type).map(([event]) => event);
const turn = () => new Promise((resolve) => setImmediate(resolve));

function work(mode) {
  let handle;
  const done = new Promise((resolve) => {
    handle = a.queue(mode, (status, offLoop) => resolve({
      status, offLoop, inside: events.length, resource: hooks.executionAsyncResource(),
    }));
  });
  return { handle, done };
}

(async () => {
  // With no init hook, a work made without a resource still completes in a
  // resource of its own; cancelled in the call that queued it, it never
  // executes and completes as aborted.
  const bare = await work('plain').done;
  assert.deepStrictEqual([bare.status, bare.offLoop, typeof bare.resource], [OK, true, 'object']);
  assert.notStrictEqual(bare.resource, (await work('plain').done).resource);
  const early = await work('cancelled').done;
  assert.deepStrictEqual([early.status, early.offLoop], [ABORTED, false]);
  hook.enable();

  // Execute off the loop thread, completion on it, inside before/after.
  const plain = work('plain');
  const { status, offLoop, inside } = await plain.done;
  assert.deepStrictEqual([status, offLoop], [OK, true]);
  assert.deepStrictEqual(events.slice(0, inside).map(([event]) => event), ['init', 'before']);
  await turn();
  assert.deepStrictEqual(seen('AddonTestWork'), ['init', 'before', 'after', 'destroy']);

  // Cancelling: queued work completes with WorkAborted, running work
  // cannot be cancelled (OperationFailed, libuv's busy code).
  const running = work('block');
  assert.ok(a.waitStarted());
  const queued = work('plain');
  assert.deepStrictEqual(a.cancel(queued.handle), [OK, 0]);
  const [busy, code] = a.cancel(running.handle);
  assert.strictEqual(busy, FAILED);
  assert.strictEqual(code, -errno.EBUSY);
  a.release();
  const aborted = await queued.done;
  assert.deepStrictEqual([aborted.status, aborted.offLoop], [ABORTED, false]);
  assert.strictEqual((await running.done).status, OK);

  // No completion: it finishes silently. A throwing completion is uncaught.
  a.queue('silent');
  const uncaught = new Promise((resolve) => process.once('uncaughtException', resolve));
  a.queue('throw', () => {});
  assert.strictEqual((await uncaught).code, 'ERR_TEST');

  // An async context: calls made with it run in it, with its resource.
  const resource = { mine: true };
  const context = a.openContext(resource);
  let within;
  const probe = (x) => {
    within = [hooks.executionAsyncResource(), hooks.executionAsyncId()];
    return x * 2;
  };
  assert.deepStrictEqual(a.makeCallback(context, {}, probe, 21), [OK, 42]);
  assert.strictEqual(within[0], resource);
  const contextId = within[1];
  assert.deepStrictEqual(a.inScope(context, probe), [OK, OK, UNBALANCED]);
  assert.strictEqual(within[1], contextId);
  assert.deepStrictEqual(a.makeCallback(context, {}, 5, 1), [BAD, undefined]);
  assert.deepStrictEqual(a.makeCallback(context, {}, () => { throw new Error('no'); }, 1),
                         [WAITING, undefined, 'no']);
  assert.deepStrictEqual(a.makeCallback(null, {}, probe, 1), [OK, 2]);
  assert.strictEqual(a.closeContext(context), OK);

  // Its resource collected, a context still calls, with a fresh object.
  const orphan = a.openContext({ marker: 1 });
  gc();
  await turn();
  gc();
  assert.deepStrictEqual(a.makeCallback(orphan, {}, probe, 1), [OK, 2]);
  assert.deepStrictEqual(Object.keys(within[0]), []);
  a.closeContext(orphan);
  await turn();
  // init, the two calls (the throwing one has no after), the scope; the
  // orphan's init, its call; each destroy comes on a later turn.
  assert.deepStrictEqual(seen('AddonTestContext'),
                         ['init', 'before', 'after', 'before', 'after', 'before', 'init',
                          'destroy', 'before', 'after', 'destroy']);
})().then(() => { process.exitCode = 0; }, (error) => { console.error(error); process.exit(1); });
