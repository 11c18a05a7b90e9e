// @stdout ok
'use strict';
// Signal events as programs use them: a listener gets the signal's name and
// number, a listener on SIGINT replaces the default exit and removing it
// brings that back (or the ignoring the parent chose), a child with a
// SIGTERM handler exits with its own code, a listener alone does not keep
// the process alive, and SIGKILL and SIGSTOP are refused.
const assert = require('assert');
const { spawnSync } = require('child_process');

for (const name of ['SIGKILL', 'SIGSTOP']) {
  assert.throws(() => process.on(name, () => {}), { code: 'EINVAL', syscall: 'uv_signal_start' });
  assert.strictEqual(process.listenerCount(name), 0);
}

function child(code, options) {
  const r = spawnSync(process.execPath, ['-e', code], { encoding: 'utf8', timeout: 20000, ...options });
  assert.strictEqual(r.error, undefined);
  return r;
}

const cases = [
  {
    what: 'a SIGINT listener, then the default exit once it is gone',
    code: `process.on('SIGINT', function h(name, number) {
             console.log('caught', name, number === require('os').constants.signals.SIGINT);
             process.off('SIGINT', h);
             process.kill(process.pid, 'SIGINT');
           });
           setTimeout(() => console.log('not ended'), 10000);
           process.kill(process.pid, 'SIGINT');`,
    expect: { status: null, signal: 'SIGINT', stdout: 'caught SIGINT true\n' },
  },
  {
    what: 'SIGINT ignored by the parent stays ignored after a listener went',
    shell: "trap '' INT; exec \"$FESK\" -e \"$CODE\"",
    code: `const h = () => console.log('listener');
           process.on('SIGINT', h);
           process.off('SIGINT', h);
           process.kill(process.pid, 'SIGINT');
           setTimeout(() => console.log('still here'), 100);`,
    expect: { status: 0, signal: null, stdout: 'still here\n' },
  },
  {
    what: 'a listener alone does not hold the process',
    code: `process.on('SIGUSR2', () => {}); process.on('SIGHUP', () => {}); console.log('done');`,
    expect: { status: 0, signal: null, stdout: 'done\n' },
  },
  {
    what: 'a child with a SIGTERM handler exits with its own code',
    shell: `"$FESK" -e "$CODE" > "$OUT" & pid=$!
            while [ ! -s "$OUT" ]; do sleep 0.01; done
            kill -TERM $pid; wait $pid; echo "status $?"; cat "$OUT"`,
    code: `process.on('SIGTERM', (name) => { console.log('got', name); process.exit(7); });
           setInterval(() => {}, 1000);
           console.log('ready');`,
    expect: { status: 0, signal: null, stdout: 'status 7\nready\ngot SIGTERM\n' },
  },
];

const out = require('path').join(require('os').tmpdir(), `fesk-signals-${process.pid}.txt`);
for (const { what, code, shell, expect } of cases) {
  const r = shell === undefined ?
    child(code) :
    spawnSync('sh', ['-c', shell], {
      encoding: 'utf8',
      timeout: 20000,
      env: { ...process.env, FESK: process.execPath, CODE: code, OUT: out },
    });
  assert.deepStrictEqual({ status: r.status, signal: r.signal, stdout: r.stdout }, expect, what);
}
require('fs').rmSync(out, { force: true });

// The process signals itself; the listeners run on the loop, and once they
// are removed the process ends by itself.
const seen = [];
const hold = setInterval(() => {}, 1000);
process.on('SIGUSR2', function onUsr2(name, number) {
  seen.push([name, number === require('os').constants.signals.SIGUSR2]);
  if (seen.length < 2) {
    process.kill(process.pid, 'SIGUSR2');
    return;
  }
  process.off('SIGUSR2', onUsr2);
  clearInterval(hold);
});
process.kill(process.pid, 'SIGUSR2');
process.on('exit', () => {
  assert.deepStrictEqual(seen, [['SIGUSR2', true], ['SIGUSR2', true]]);
  console.log('ok');
});
