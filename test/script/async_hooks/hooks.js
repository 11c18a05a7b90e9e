// @stdout ok
'use strict';
// createHook sees a timer's life (init, before, after, destroy) with the
// ids a callback reads; AsyncResource runs callbacks in its own context;
// AsyncLocalStorage's exit, enterWith, disable and snapshot; the reaction
// to a promise settled in another context; argument checks.
const assert = require('assert');
const { AsyncLocalStorage, AsyncResource, createHook, executionAsyncId,
        executionAsyncResource, triggerAsyncId } = require('async_hooks');

assert.strictEqual(executionAsyncId(), 1);
assert.strictEqual(triggerAsyncId(), 0);

const events = [];
const hook = createHook({
  init(id, type, trigger, resource) {
    if (type === 'Timeout') events.push(['init', id, trigger, resource]);
  },
  before(id) { events.push(['before', id]); },
  after(id) { events.push(['after', id]); },
  destroy(id) { events.push(['destroy', id]); },
});
assert.strictEqual(hook.enable(), hook);
const timer = setTimeout(() => {
  const [, id, trigger, resource] = events.find((e) => e[0] === 'init');
  assert.strictEqual(resource, timer);
  assert.strictEqual(trigger, 1);
  assert.strictEqual(executionAsyncId(), id);
  assert.strictEqual(triggerAsyncId(), 1);
  assert.strictEqual(executionAsyncResource(), timer);
  setImmediate(() => {
    hook.disable();
    const mine = events.filter((e) => e[1] === id).map((e) => e[0]);
    assert.deepStrictEqual(mine, ['init', 'before', 'after', 'destroy']);
    resourcesAndStorage();
  });
}, 1);

function resourcesAndStorage() {
  const als = new AsyncLocalStorage();
  let resource;
  als.run('inside', () => { resource = new AsyncResource('Job'); });
  assert.strictEqual(als.getStore(), undefined);
  resource.runInAsyncScope(function(a, b) {
    assert.strictEqual(this, 'self');
    assert.deepStrictEqual([a, b], [1, 2]);
    assert.strictEqual(als.getStore(), 'inside');
    assert.strictEqual(executionAsyncId(), resource.asyncId());
    assert.strictEqual(executionAsyncResource(), resource);
  }, 'self', 1, 2);
  assert.ok(resource.asyncId() > 1 && resource.triggerAsyncId() > 0);
  const bound = als.run('bound', () => AsyncResource.bind((x) => [x, als.getStore()]));
  assert.deepStrictEqual(bound(5), [5, 'bound']);
  assert.ok(bound.asyncResource instanceof AsyncResource);
  assert.strictEqual(resource.emitDestroy(), resource);

  als.run(1, () => {
    als.run(2, () => assert.strictEqual(als.getStore(), 2));
    assert.strictEqual(als.getStore(), 1);
    als.exit(() => assert.strictEqual(als.getStore(), undefined));
    const snapshot = AsyncLocalStorage.snapshot();
    als.run(3, () => assert.strictEqual(snapshot(() => als.getStore()), 1));
    assert.throws(() => als.run(4, () => { throw new Error('out'); }), /out/);
    assert.strictEqual(als.getStore(), 1);
  });

  // A reaction takes the context of the moment its job is queued: for a
  // promise still pending at then(), the context that settles it.
  let settle;
  const pending = new Promise((resolve) => { settle = resolve; });
  als.run('waiter', () => pending.then(() => {
    assert.strictEqual(als.getStore(), 'settler');
    enterWithAndDisable(als);
  }));
  als.run('settler', () => settle());
}

function enterWithAndDisable(als) {
  setImmediate(() => {
    als.enterWith('entered');
    assert.strictEqual(als.getStore(), 'entered');
    setTimeout(() => {
      assert.strictEqual(als.getStore(), 'entered');
      als.disable();
      assert.strictEqual(als.getStore(), undefined);
      argumentChecks();
      console.log('ok');
    }, 1);
  });
}

function argumentChecks() {
  const als = new AsyncLocalStorage();
  const bad = [
    [() => createHook(null), 'ERR_INVALID_ARG_TYPE'],
    [() => createHook({ init: 1 }), 'ERR_ASYNC_CALLBACK'],
    [() => new AsyncResource(1), 'ERR_INVALID_ARG_TYPE'],
    [() => new AsyncResource(''), 'ERR_ASYNC_TYPE'],
    [() => new AsyncResource('T', { triggerAsyncId: -2 }), 'ERR_INVALID_ASYNC_ID'],
    [() => new AsyncResource('T', 'x'), 'ERR_INVALID_ARG_TYPE'],
    [() => new AsyncResource('T').bind(null), 'ERR_INVALID_ARG_TYPE'],
    [() => als.run(1, null), 'ERR_INVALID_ARG_TYPE'],
    [() => als.exit('x'), 'ERR_INVALID_ARG_TYPE'],
  ];
  for (const [call, code] of bad) assert.throws(call, { code }, `${call}`);
}
