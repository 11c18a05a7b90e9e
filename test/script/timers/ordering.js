// @stdout main
// @stdout tick 1
// @stdout tick 2 (queued by a tick)
// @stdout promise 1
// @stdout microtask
// @stdout promise 2 (queued by a promise)
// @stdout timeout A
// @stdout tick after A
// @stdout promise after A
// @stdout timeout B
// @stdout immediate from B
// @stdout timeout from B
// @stdout interval 1
// @stdout interval 2
// @stdout interval 3
// What runs when: the tick queue before promise reactions and
// queueMicrotask (in the order queued), all of them before any timer; the
// ticks and microtasks a timer queues before the next timer; from a timer,
// an immediate before a new zero timeout (the loop checks immediates before
// it comes back to timers); timers due together in the order they were set;
// a cleared timer and a cleared immediate never run.
const log = (text) => console.log(text);

setTimeout(() => {
  log('timeout A');
  process.nextTick(() => log('tick after A'));
  Promise.resolve().then(() => log('promise after A'));
}, 5);
setTimeout(() => {
  log('timeout B');
  setTimeout(() => {
    log('timeout from B');
    let count = 0;
    const interval = setInterval(() => {
      log(`interval ${++count}`);
      if (count === 3) clearInterval(interval);
    }, 1);
  }, 0);
  setImmediate(() => log('immediate from B'));
  const cleared = setImmediate(() => log('never: cleared immediate'));
  clearImmediate(cleared);
}, 5);
clearTimeout(setTimeout(() => log('never: cleared timeout'), 1));

Promise.resolve().then(() => {
  log('promise 1');
  Promise.resolve().then(() => log('promise 2 (queued by a promise)'));
});
queueMicrotask(() => log('microtask'));
process.nextTick(() => {
  log('tick 1');
  process.nextTick(() => log('tick 2 (queued by a tick)'));
});

log('main');
