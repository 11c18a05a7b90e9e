'use strict';
// fork() from a program given with -e or -p (in each of their forms) starts the
// module with the parent's other options, not the eval text again (which
// would run the eval, and fork, once more in the child).
const assert = require('assert');
const path = require('path');
const { spawnSync } = require('child_process');

const child = path.join(__dirname, 'fixtures', 'exec_argv_child.js');
const program = `
const depth = Number(process.env.FORK_DEPTH || 0);
if (depth > 0) {
  console.log('the eval ran again');
  process.exit(3);
}
const forked = require('child_process').fork(${JSON.stringify(child)},
  { env: { ...process.env, FORK_DEPTH: depth + 1 } });
forked.on('message', (message) => console.log(JSON.stringify(message)));
forked.on('exit', (code) => console.log('exit', code));
`;

const printing = `${program}; undefined`;
for (const evalOptions of [['-e', program], ['--eval', program], [`--eval=${program}`],
                           ['-p', printing], ['--print', printing], ['-pe', printing],
                           ['-p', '-e', printing]]) {
  const run = spawnSync(process.execPath, ['--no-deprecation', ...evalOptions],
                        { encoding: 'utf8', timeout: 20000 });
  const printed = evalOptions[0].startsWith('-p') || evalOptions[0] === '--print' ?
    'undefined\n' : '';
  assert.strictEqual(run.stdout,
                     `${printed}{"execArgv":["--no-deprecation"]}\nexit 0\n`, evalOptions[0]);
  assert.strictEqual(run.status, 0);
}
