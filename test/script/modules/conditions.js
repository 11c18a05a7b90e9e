// @args --conditions custom
'use strict';
// A condition given with --conditions picks its targets in "exports" and
// "imports", ahead of "require" and "default" when it comes first.
const assert = require('assert');
assert.strictEqual(require('./fixtures/fesk_modules/gated/main.js').internal.name, 'gated custom');
assert.strictEqual(require('./fixtures/requires')('gated').name, 'gated custom');
