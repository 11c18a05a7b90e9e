// @stdout ok
'use strict';
// Promise hooks: while a hook is enabled every promise is a PROMISE
// resource. For a then() and await chain, init, before, after and
// promiseResolve come in order; a promise made inside a reaction is
// triggered by the reacting promise, whose id is the execution id there;
// once the hook is disabled promises are no longer seen.
const assert = require('assert');
const { createHook, executionAsyncId } = require('async_hooks');

const events = [];
const hook = createHook({
  init(id, type, trigger, resource) {
    assert.strictEqual(type, 'PROMISE');
    assert.ok(resource instanceof Promise);
    events.push(`init ${id} from ${trigger}`);
  },
  before(id) { events.push(`before ${id}`); },
  after(id) { events.push(`after ${id}`); },
  promiseResolve(id) { events.push(`resolve ${id}`); },
});
hook.enable();

const top = executionAsyncId();
let inside;
const first = Promise.resolve(1);
const second = first.then((value) => {
  inside = executionAsyncId();
  Promise.resolve('made in a reaction');
  return value + 1;
});
async function chain() {
  const value = await second;
  await null;
  return value;
}
chain().then((value) => {
  hook.disable();
  Promise.resolve('not seen');
  assert.strictEqual(value, 2);
  // The ids, in order of making: first, second, chain(), chain().then(),
  // the promise made in second's reaction, the one of `await null`.
  const p1 = Number(events[0].split(' ')[1]);
  const [p2, p3, p4, p5, p6] = [p1 + 1, p1 + 2, p1 + 3, p1 + 4, p1 + 5];
  assert.strictEqual(inside, p2);
  assert.deepStrictEqual(events, [
    `init ${p1} from ${top}`, `resolve ${p1}`,  // made settled
    `init ${p2} from ${top}`,
    `init ${p3} from ${top}`,
    `init ${p4} from ${top}`,
    `before ${p2}`,
    `init ${p5} from ${p2}`, `resolve ${p5}`,
    `resolve ${p2}`,
    `after ${p2}`,
    `init ${p6} from 0`, `resolve ${p6}`,  // await null: no reaction context
    `resolve ${p3}`,
    `before ${p4}`,
  ]);
  console.log('ok');
});
