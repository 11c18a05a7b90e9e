// @stdout main done
// @stdout beforeExit 0 (round 1)
// @stdout timer from beforeExit
// @stdout beforeExit 7 (round 2)
// @stdout tick from beforeExit
// @stdout exit 7
// @exit 7
// beforeExit comes when the loop has nothing left, with process.exitCode;
// a listener that starts more work keeps the program going, and the event
// comes again when that work is done. Ticks a listener queues run, but do
// not by themselves bring the event back. exit comes once, at the end.
let rounds = 0;
process.on('beforeExit', (code) => {
  console.log(`beforeExit ${code} (round ${++rounds})`);
  if (rounds === 1) {
    setTimeout(() => {
      console.log('timer from beforeExit');
      process.exitCode = 7;
    }, 1);
  } else {
    process.nextTick(() => console.log('tick from beforeExit'));
  }
});
process.on('exit', (code) => console.log('exit', code));
console.log('main done');
