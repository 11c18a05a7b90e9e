// @stdout handled 3 before the timer
// @stdout exit 0
'use strict';
// Tick callbacks that throw each take the uncaught-exception road at once;
// with a listener that handles them, the ticks after them run in the same
// drain, before any timer, and none is left over for the exit event.
let handled = 0;
process.on('uncaughtException', () => { handled++; });
for (let i = 0; i < 3; i++) process.nextTick(() => { throw new Error(`tick ${i}`); });
setTimeout(() => console.log(`handled ${handled} before the timer`), 0);
process.on('exit', (code) => console.log(`exit ${code}`));
