// @stdout ok
'use strict';
// The async-stack-traces engine flag: an error made after an await has the
// frames that called the awaiting function in its stack, through
// Error.prepareStackTrace's call sites too; without the flag (the default)
// the stack ends with the function the job resumed.
const assert = require('assert');
const { spawnSync } = require('child_process');

async function inner() {
  await null;
  await null;
  return new Error('after await');
}
async function outer() {
  return inner();
}
function again() {
  return inner();
}

if (process.argv[2] === 'child') {
  outer().then(function report(error) {
    const text = error.stack.split('\n').slice(1).map((line) => line.trim().split(' ')[1]);
    Error.prepareStackTrace = (e, sites) => sites.map((site) => site.getFunctionName());
    return again().then((second) => {
      console.log(JSON.stringify({ text, sites: second.stack }));
    });
  });
} else {
  const run = (...flags) => {
    const child = spawnSync(process.execPath, [...flags, __filename, 'child'],
                            { encoding: 'utf8' });
    assert.strictEqual(child.status, 0, child.stderr);
    return JSON.parse(child.stdout);
  };
  const plain = run();
  assert.deepStrictEqual(plain.text, ['inner']);
  assert.deepStrictEqual(plain.sites, ['inner']);
  const traced = run('--async-stack-traces');
  assert.deepStrictEqual(traced.text.slice(0, 2), ['inner', 'outer']);
  assert.deepStrictEqual(traced.sites, ['inner', 'again', 'report']);
  console.log('ok');
}
