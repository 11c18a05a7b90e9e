// @stdout ok
'use strict';
// What a child finds when it starts, whichever way the runtime starts it
// (posix_spawn where the options allow, fork for a detached child), by
// spawn and by spawnSync alike: its standard descriptors as asked even when
// they trade places, no signal ignored or blocked, the program looked up on
// the child's own PATH (from its working directory, past entries that
// cannot run it, a file without a #! line run by the shell); many children
// at once each reporting their own exit, also when a synchronous child runs
// meanwhile; an unreferenced child does not keep the parent alive; spawn
// errors reported as before; and a second spawn on the same handle refused.
const assert = require('assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn, spawnSync } = require('child_process');

const run = (file, args, options) => new Promise((resolve) => {
  const child = spawn(file, args, options);
  let stdout = '';
  let stderr = '';
  child.stdout?.on('data', (data) => { stdout += data; });
  child.stderr?.on('data', (data) => { stderr += data; });
  child.on('error', (error) => resolve({ error }));
  child.on('close', (code, signal) => resolve({ code, signal, stdout, stderr, child }));
});
// The same for a synchronous child.
const runSync = (file, args, options) => {
  const r = spawnSync(file, args, { encoding: 'utf8', ...options });
  if (r.error) return { error: r.error };
  return { code: r.status, signal: r.signal, stdout: r.stdout ?? '', stderr: r.stderr ?? '' };
};

(async () => {
  // The child's descriptors 1 and 2 are the parent's 2 and 1.
  let r;
  for (const call of ['spawn', 'spawnSync']) {
    const swap = `require('child_process').${call}('sh', ['-c', 'echo out; echo err >&2'],
      { stdio: ['ignore', 2, 1] })`;
    r = await run(process.execPath, ['-e', swap]);
    assert.deepStrictEqual([r.code, r.stdout, r.stderr], [0, 'err\n', 'out\n'], call);
  }

  // Dispositions and mask as a fresh process has them, as the fork gives.
  const signals = ['-c', 'grep -E "^Sig(Blk|Ign)" /proc/self/status'];
  const clean = 'SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n';
  for (const start of [run, runSync]) {
    for (const detached of [false, true]) {
      r = await start('sh', signals, { detached });
      assert.strictEqual(r.stdout, clean, `${start.name}, detached: ${detached}`);
    }
  }

  // Lookup on the child's PATH.
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'fesk-spawn-'));
  const bin = path.join(dir, 'bin');
  const locked = path.join(dir, 'locked');
  fs.mkdirSync(bin);
  fs.mkdirSync(locked);
  fs.writeFileSync(path.join(bin, 'fesk-probe'), 'echo "probe $1 $(pwd)"\n', { mode: 0o755 });
  fs.writeFileSync(path.join(locked, 'fesk-probe'), 'echo locked\n', { mode: 0o644 });
  const real = fs.realpathSync(dir);
  const lookups = [
    [{ PATH: bin }, {}, { code: 0, stdout: `probe a ${process.cwd()}\n` }],
    [{ PATH: `${locked}:${bin}` }, {}, { code: 0, stdout: `probe a ${process.cwd()}\n` }],
    [{ PATH: 'bin' }, { cwd: dir }, { code: 0, stdout: `probe a ${real}\n` }],
    [{ PATH: locked }, {}, { error: 'EACCES' }],
    [{ PATH: dir }, {}, { error: 'ENOENT' }],
    [{}, { cwd: path.join(dir, 'none') }, { error: 'ENOENT' }],
  ];
  for (const start of [run, runSync]) {
    for (const [env, options, expected] of lookups) {
      r = await start('fesk-probe', ['a'], { env, ...options });
      const seen = r.error ? { error: r.error.code } : { code: r.code, stdout: r.stdout };
      assert.deepStrictEqual(seen, expected, JSON.stringify([start.name, env, options]));
    }
    r = await start(bin, []);
    assert.strictEqual(r.error.code, 'EACCES', start.name);
  }
  fs.rmSync(dir, { recursive: true });

  // Many at once, each with its own exit code, ended together.
  const codes = await Promise.all(Array.from({ length: 24 }, (_, i) =>
    run('sh', ['-c', `exit ${i}`], { stdio: 'ignore' }).then((result) => result.code)));
  assert.deepStrictEqual(codes, Array.from({ length: 24 }, (_, i) => i));

  // A synchronous child waits for its own exit only: children started before
  // it end while it runs, and still report theirs afterwards.
  const early = [3, 4].map((code) => run('sh', ['-c', `exit ${code}`], { stdio: 'ignore' }));
  const late = run('sh', ['-c', 'sleep 0.3; exit 6'], { stdio: 'ignore' });
  r = runSync('sh', ['-c', 'sleep 0.1; echo done; exit 5']);
  assert.deepStrictEqual([r.code, r.stdout], [5, 'done\n']);
  assert.deepStrictEqual((await Promise.all([...early, late])).map((e) => e.code), [3, 4, 6]);

  // An unreferenced child: the parent ends while it sleeps.
  const unref = `const c = require('child_process').spawn('sleep', ['60'], { stdio: 'ignore' });
    c.unref(); console.log(c.pid);`;
  r = await run(process.execPath, ['-e', unref]);
  assert.strictEqual(r.code, 0);
  process.kill(Number(r.stdout), 'SIGKILL');

  // The handle takes one spawn.
  r = await run('true', []);
  assert.strictEqual(r.child._handle, null);
  const child = spawn('sleep', ['60'], { stdio: 'ignore' });
  assert.strictEqual(child._handle.spawn({ file: 'true', args: ['true'] }), -os.constants.errno.EINVAL);
  child.kill('SIGKILL');
  r = await new Promise((resolve) => child.on('exit', (code, signal) => resolve(signal)));
  assert.strictEqual(r, 'SIGKILL');
  console.log('ok');
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
