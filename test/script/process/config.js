'use strict';
// process.config: the build's configuration, the same frozen object on
// every read, with what the build has among its variables.
const assert = require('assert');

const { config } = process;
assert.strictEqual(process.config, config);
assert.ok(Object.isFrozen(config) && Object.isFrozen(config.variables) &&
          Object.isFrozen(config.target_defaults));
assert.throws(() => { config.variables.has_openssl = false; }, TypeError);
assert.throws(() => { process.config = {}; }, TypeError);
const { variables } = config;
assert.strictEqual(variables.host_os, 'linux');
assert.strictEqual(variables.debug_build, config.target_defaults.default_configuration === 'Debug');
for (const has of ['has_openssl', 'has_unicode', 'has_addons', 'has_wasi']) {
  assert.strictEqual(variables[has], true, has);
}
// Not in this build: trace files, a debugger, start-up snapshots.
for (const missing of ['has_tracing', 'has_debugger', 'has_startup_snapshot']) {
  assert.strictEqual(variables[missing], false, missing);
}
assert.strictEqual(variables.pointer_bits, 64);
assert.ok(Object.keys(process).includes('config'));
assert.strictEqual(Object.getOwnPropertyDescriptor(process, 'config').value, config);
