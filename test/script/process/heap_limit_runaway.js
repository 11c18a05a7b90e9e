// A program that keeps everything it allocates stops with an out-of-memory
// report once its heap is full, whether the engine's allocation fails first
// or the collections near the limit stop freeing anything.
// @timeout 120
// @stdout stopped
const { spawnSync } = require('child_process');
const r = spawnSync(process.execPath, [
  '--max-heap-size=128', '-e', 'const a = []; for (;;) a.push({ x: new Array(100) });',
], { encoding: 'utf8' });
if (r.status === 0 || !/out of memory/.test(r.stderr)) {
  throw new Error(`runaway ended with ${r.status} ${r.signal}: ${r.stderr.slice(0, 200)}`);
}
console.log('stopped');
