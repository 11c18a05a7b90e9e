'use strict';
// --trace-sigint: SIGINT during running script prints the message and the
// script's stack, then ends the process by the signal as usual; during an
// idle loop it prints the message alone; a 'SIGINT' listener takes the
// signal instead, and giving the listener up gives the watchdog it back.
const assert = require('assert');
const { spawn, spawnSync } = require('child_process');

const busy = spawnSync(process.execPath, ['--trace-sigint', '-e', `function spin() {
  process.kill(process.pid, 'SIGINT');
  const end = Date.now() + 10000;
  while (Date.now() < end);
}
spin();`], { encoding: 'utf8', timeout: 20000 });
assert.strictEqual(busy.signal, 'SIGINT', busy.stderr);
assert.match(busy.stderr, /^Script execution was interrupted by SIGINT\n/);
// The interrupt may land while process.kill is still on the stack.
assert.match(busy.stderr, /\n {4}at spin \(\[eval\]:[24]:/);

// Sends SIGINT to a child whenever it prints a line; resolves with what it
// printed, its standard error and its signal.
function interruptEachLine(source) {
  const child = spawn(process.execPath, ['--trace-sigint', '-e', source]);
  let stdout = '';
  let stderr = '';
  child.stdout.setEncoding('utf8').on('data', (text) => {
    stdout += text;
    child.kill('SIGINT');
  });
  child.stderr.setEncoding('utf8').on('data', (text) => { stderr += text; });
  return new Promise((resolve) => {
    child.on('close', (code, signal) => resolve({ stdout, stderr, signal }));
  });
}

// The child may still be writing its line when the signal comes: then the
// message is followed by that stack.
const interrupted = /^Script execution was interrupted by SIGINT\n( {4}at .*\n)*$/;

(async () => {
  const idle = await interruptEachLine(`console.log('waiting'); setTimeout(() => {}, 10000);`);
  assert.strictEqual(idle.signal, 'SIGINT', idle.stderr);
  assert.match(idle.stderr, interrupted);

  const listened = await interruptEachLine(`
const onSigint = () => {
  process.removeListener('SIGINT', onSigint);
  console.log('caught');
};
process.on('SIGINT', onSigint);
console.log('waiting');
setTimeout(() => {}, 10000);`);
  assert.strictEqual(listened.signal, 'SIGINT', listened.stderr);
  assert.strictEqual(listened.stdout, 'waiting\ncaught\n');
  assert.match(listened.stderr, interrupted);
})();
