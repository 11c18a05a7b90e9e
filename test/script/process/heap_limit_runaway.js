// A program that keeps everything it allocates stops with an out-of-memory
// report once its heap is full, whether the engine's allocation fails first
// or the collections near the limit stop freeing anything; a program that
// catches the failed allocation cannot go on as if nothing happened.
// @timeout 120
// @stdout stopped
const { spawnSync } = require('child_process');
const programs = [
  'const a = []; for (;;) a.push({ x: new Array(100) });',
  'try { const a = []; for (;;) a.push({ x: new Array(100) }); } catch { console.log("caught"); }',
];
for (const program of programs) {
  const r = spawnSync(process.execPath, ['--max-heap-size=64', '-e', program],
                      { encoding: 'utf8' });
  if (r.status === 0 || r.stdout !== '' || !/out of memory/.test(r.stderr)) {
    throw new Error(`${program}\nended with ${r.status} ${r.signal}: ${r.stdout}${r.stderr.slice(0, 200)}`);
  }
}
console.log('stopped');
