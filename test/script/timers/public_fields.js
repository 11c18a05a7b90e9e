// @stdout ok
// A timer's public fields only mirror its state: writing them changes
// neither when it runs, nor how often, nor whether it keeps the process
// alive, and no value written there reaches the native timer.
'use strict';
const assert = require('assert');
const runs = { once: 0, interval: 0 };

const once = setTimeout(() => runs.once++, 5);
once._idleTimeout = { valueOf() { throw new Error('read'); } };
once._repeat = 0;
once._idleStart = NaN;
once._onTimeout = null;
once._destroyed = true;
once.refresh();

const interval = setInterval(() => {
  if (++runs.interval === 3) clearInterval(interval);
}, 1);
interval._repeat = 0;
interval._idleTimeout = 2 ** 40;

const cleared = setTimeout(() => assert.fail('a cleared timer ran'), 1);
clearTimeout(cleared);
cleared._destroyed = false;
cleared._idleTimeout = 1;
cleared.refresh();
clearTimeout(cleared);
clearTimeout(Object.create(Object.getPrototypeOf(once)));
clearTimeout({ _idleTimeout: 1, _destroyed: false });
assert.throws(() => new once.constructor(() => {}, 1), { code: 'ERR_ILLEGAL_CONSTRUCTOR' });
assert.strictEqual(cleared._idleTimeout, -1);
assert.strictEqual(once._idleTimeout, 5);

process.on('exit', () => {
  assert.deepStrictEqual(runs, { once: 1, interval: 3 });
  assert.strictEqual(once._destroyed, true);
  console.log('ok');
});
