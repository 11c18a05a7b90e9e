// When callbacks run: the program's own code first, then process.nextTick
// callbacks, then promise reactions, then the event loop's turns: an
// immediate in the next turn, timers when their time has come.
//
//   fesk examples/timers.js

console.log('1. the program itself');

// The interval starts from the immediate, so that a slow start (a loaded
// machine) cannot let its first tick come before the immediate.
setImmediate(() => {
  console.log('4. an immediate: the next turn of the event loop');
  startTicking();
});
Promise.resolve().then(() => console.log('3. a promise reaction'));
process.nextTick(() => console.log('2. a nextTick callback'));

function startTicking() {
  let ticks = 0;
  const interval = setInterval(() => {
    ticks++;
    console.log(`5. interval tick ${ticks} of 3`);
    if (ticks === 3) {
      clearInterval(interval);
      setTimeout(() => console.log('6. a timeout of 50 ms, and nothing left to wait for'), 50);
    }
  }, 20);
}
