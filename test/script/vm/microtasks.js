// @stdout inner-1,inner-2,after call,plain,outer
// @stdout own queue checked
'use strict';
// A context made with microtaskMode 'afterEvaluate' has a queue of its own:
// its promise jobs run before the call that queued them returns; a plain
// context's jobs wait for the caller's next checkpoint, in order with the
// caller's own.
const assert = require('assert');
const vm = require('vm');

const order = [];
const own = vm.createContext({ order }, { microtaskMode: 'afterEvaluate' });
const plain = vm.createContext({ order });
vm.runInContext('Promise.resolve().then(() => order.push("plain"))', plain);
vm.runInContext('Promise.resolve().then(() => order.push("inner-1"))' +
                '.then(() => order.push("inner-2"))', own);
order.push('after call');
Promise.resolve().then(() => order.push('outer')).then(() => {
  console.log(order.join());
  // Jobs of the sandbox's own functions queued from outside wait for the
  // next run in that context.
  const queue = vm.runInContext('(fn) => Promise.resolve().then(() => fn())', own);
  let seen = false;
  queue(() => { seen = true; });
  setTimeout(() => {
    assert.strictEqual(seen, false);
    vm.runInContext('0', own);
    assert.strictEqual(seen, true);
    console.log('own queue checked');
  }, 5);
});
