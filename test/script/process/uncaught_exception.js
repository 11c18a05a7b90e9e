// @exit 9
// @stdout uncaughtException timer uncaughtException
// @stdout second timer
// @stdout uncaughtException tick uncaughtException
// @stdout tick after the throwing tick
// @stdout exit 1
// @stderr-match \A{file}:\d+\n      throw new Error\('fatal'\);\n[^\n]*\n\nError: fatal\n
// An uncaughtException listener takes an exception from a timer or a tick
// and the program goes on: the other timer runs, and so do the ticks
// queued after the one that threw. Once no listener is left, an uncaught
// exception ends the program with exit code 1, or with the code an exit
// listener leaves in process.exitCode.
let handled = 0;
function onUncaught(error, origin) {
  console.log('uncaughtException', error.message, origin);
  if (++handled === 2) {
    process.off('uncaughtException', onUncaught);
    setTimeout(() => {
      throw new Error('fatal');
    }, 5);
  }
}
process.on('uncaughtException', onUncaught);
process.on('exit', (code) => {
  console.log('exit', code);
  process.exitCode = 9;
});
setTimeout(() => {
  throw new Error('timer');
}, 1);
setTimeout(() => {
  console.log('second timer');
  process.nextTick(() => {
    throw new Error('tick');
  });
  process.nextTick(() => console.log('tick after the throwing tick'));
}, 2);
