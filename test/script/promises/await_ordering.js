// @stdout ok
'use strict';
// An `await` in the last promise job of a drain may go on at once instead
// of queueing one more job; nothing may tell the difference. Each case runs
// inside a promise job, from a fresh timer, and must log in the order the
// language gives: work queued before the await runs first, async functions
// interleave, ticks wait for the drain, rejections are handled once, and the
// async store goes on with the awaiting function.
const assert = require('assert');
const { AsyncLocalStorage } = require('async_hooks');

// The engine takes the shortcut only for a function that an await already
// suspended, so each case awaits once before what it checks.
const cases = [
  ['a microtask queued before an await runs first', (log) => {
    (async () => {
      await null;
      queueMicrotask(() => log('microtask'));
      await null;
      log('after await');
    })();
  }, ['microtask', 'after await']],

  ['a reaction queued before an await runs first', (log) => {
    (async () => {
      await null;
      Promise.resolve().then(() => log('reaction'));
      await undefined;
      log('after await');
    })();
  }, ['reaction', 'after await']],

  ['async functions interleave', (log) => {
    const loop = async (name) => {
      await null;
      for (let i = 0; i < 3; i++) {
        log(name + i);
        await i;
      }
    };
    loop('a');
    loop('b');
  }, ['a0', 'b0', 'a1', 'b1', 'a2', 'b2']],

  ['a settled promise awaited behind another reaction', (log) => {
    (async () => {
      await null;
      const settled = Promise.resolve('settled');
      settled.then(() => log('x')).then(() => log('y'));
      log(await settled);
    })();
  }, ['x', 'settled', 'y']],

  ['a tick queued by a job waits for the drain', (log) => {
    (async () => {
      await null;
      process.nextTick(() => log('tick'));
      await null;
      log('after await 1');
      await null;
      log('after await 2');
    })();
  }, ['after await 1', 'after await 2', 'tick']],

  ['an awaited rejection that is caught is never reported', (log) => {
    (async () => {
      await null;
      try {
        await Promise.reject(new Error('awaited'));
      } catch (error) {
        log('caught ' + error.message);
      }
    })();
  }, ['caught awaited']],

  ['an awaited rejection that escapes is reported once', (log) => {
    (async () => {
      await null;
      await Promise.reject(new Error('escaped'));
    })();
  }, ['unhandled escaped']],

  ['the async store goes on after an await', (log) => {
    const store = new AsyncLocalStorage();
    store.run('inside', async () => {
      await null;
      await null;
      log('after await ' + store.getStore());
    });
    setTimeout(() => log('outside ' + store.getStore()), 1);
  }, ['after await inside', 'outside undefined']],
];

const unhandled = [];
process.on('unhandledRejection', (reason) => unhandled.push('unhandled ' + reason.message));

function runCase(index) {
  if (index === cases.length) {
    console.log('ok');
    return;
  }
  const [name, body, expected] = cases[index];
  const log = [];
  unhandled.length = 0;
  setTimeout(() => {
    body((text) => log.push(text));
    setTimeout(() => {
      assert.deepStrictEqual(log.concat(unhandled), expected, name);
      runCase(index + 1);
    }, 10);
  }, 1);
}

runCase(0);
