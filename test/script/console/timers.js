// @stdout-match \Atimer: \d+\.\d{3}ms extra\ntimer: \d+\.\d{3}ms\ntimer: \d+\.\d{3}s\n\Z
// @stderr-match ^\(fesk:\d+\) Warning: Label 'timer' already exists for console.time\(\)\n
// @stderr-match ^\(fesk:\d+\) Warning: No such label 'timer' for console.timeEnd\(\)\n
// console.time and its ends: milliseconds with three decimals, seconds
// from one second on, and a warning (not an exception) for a label that
// is already running or not running.
console.time('timer');
console.time('timer');
console.timeLog('timer', 'extra');
console.timeEnd('timer');
console.timeEnd('timer');
console.time('timer');
setTimeout(() => console.timeEnd('timer'), 1010);
