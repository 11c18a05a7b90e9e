// Cleanup hooks of a C add-on at teardown: newest first, removed ones never;
// an asynchronous hook that finishes on a later turn keeps teardown going;
// one removed from inside itself lets teardown go on at once. The same pair
// added twice stops the process.
'use strict';
const assert = require('assert');
const { spawnSync } = require('child_process');
const file = JSON.stringify(`${process.env.FESK_TEST_ADDONS}/async.addon`);
const run = (body) => spawnSync(process.execPath, ['-e', `const a = require(${file}); ${body}`]);

const child = run(`
  a.hook('add', 0); a.hook('add', 1); a.hook('add', 2); a.hook('remove', 2);
  a.asyncHook('removed'); a.asyncHook('late'); a.asyncHook('quick');`);
assert.strictEqual(child.status, 0, child.stderr.toString());
assert.deepStrictEqual(child.stderr.toString().trim().split('\n'),
                       ['quick hook ran', 'late hook started', 'hook B', 'hook A',
                        'late hook done']);

const twice = run(`a.hook('add twice', 0);`);
assert.strictEqual(twice.status, 134);
