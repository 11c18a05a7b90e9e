// @stdout ok
'use strict';
// The environment a child inherits by default is process.env as it is at
// the spawn, by spawn and spawnSync alike: variables set or removed through
// it count; a program that replaced process.env with an object of its own
// passes that object; a worker with variables of its own passes those.
const assert = require('assert');
const { spawn, spawnSync } = require('child_process');
const { Worker } = require('worker_threads');

const ENV = '/usr/bin/env';
const variablesOf = (text) => text.split('\n').filter(Boolean).sort();
const asyncEnv = () => new Promise((resolve) => {
  const child = spawn(ENV, [], { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  child.stdout.on('data', (data) => { out += data; });
  child.on('close', () => resolve(variablesOf(out)));
});
const syncEnv = () => variablesOf(spawnSync(ENV, [], { encoding: 'utf8' }).stdout);

(async () => {
  process.env.FESK_SPAWN_ENV_SET = 'a b=c';
  delete process.env.HOME;
  for (const seen of [await asyncEnv(), syncEnv()]) {
    assert.ok(seen.includes('FESK_SPAWN_ENV_SET=a b=c'), seen.join('\n'));
    assert.ok(!seen.some((pair) => pair.startsWith('HOME=')), seen.join('\n'));
  }

  const worker = new Worker(`
    const { spawnSync } = require('child_process');
    const { parentPort } = require('worker_threads');
    process.env.LATER = 'yes';
    parentPort.postMessage(spawnSync('${ENV}', [], { encoding: 'utf8' }).stdout);
  `, { eval: true, env: { ONLY: 'worker' } });
  const [text] = await require('events').once(worker, 'message');
  assert.deepStrictEqual(variablesOf(text), ['LATER=yes', 'ONLY=worker']);

  const { PATH } = process.env;
  process.env = { PATH, MINE: '1' };
  for (const seen of [await asyncEnv(), syncEnv()]) {
    assert.deepStrictEqual(seen, [`MINE=1`, `PATH=${PATH}`]);
  }
  console.log('ok');
})();
