// A callback that returns with a handle scope it opened still open stops
// the process with the assertion report (exit 134).
'use strict';
const assert = require('assert');
const { spawnSync } = require('child_process');
const file = `${process.env.FESK_TEST_ADDONS}/basic.addon`;
const child = spawnSync(process.execPath,
                        ['-e', `require(${JSON.stringify(file)}).leaveScopeOpen()`]);
assert.strictEqual(child.status, 134);
assert.match(child.stderr.toString(), /handle scope it opened still open/);
