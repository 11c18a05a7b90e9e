// AddonFatalError prints its texts, up to their NULs, and ends the process.
'use strict';
const assert = require('assert');
const { spawnSync } = require('child_process');
const file = `${process.env.FESK_TEST_ADDONS}/references.addon`;
const child = spawnSync(process.execPath, ['-e', `require(${JSON.stringify(file)}).fatal()`]);
assert.strictEqual(child.status, 134);
const stderr = child.stderr.toString();
assert.match(stderr, /FATAL ERROR: fixtures\/references\.c fatal on purpose/);
assert.doesNotMatch(stderr, /tail/);
