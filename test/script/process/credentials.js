// @stdout ok
'use strict';
// process.getuid() and friends read the process's ids; the setters check
// their arguments, resolve names through the user database, and report a
// refused change as the system error with the ids left as they were.
const assert = require('assert');

for (const name of ['getuid', 'geteuid', 'getgid', 'getegid']) {
  const id = process[name]();
  assert.ok(Number.isInteger(id) && id >= 0, name);
}
assert.ok(process.getgroups().includes(process.getegid()), 'getgroups lists the egid');

const badArguments = [
  [() => process.setuid(-1), 'ERR_OUT_OF_RANGE'],
  [() => process.setuid(1.5), 'ERR_OUT_OF_RANGE'],
  [() => process.setgid({}), 'ERR_INVALID_ARG_TYPE'],
  [() => process.seteuid(), 'ERR_INVALID_ARG_TYPE'],
  [() => process.setgroups('root'), 'ERR_INVALID_ARG_TYPE'],
  [() => process.setgroups([0, null]), 'ERR_INVALID_ARG_TYPE'],
  [() => process.initgroups('root', true), 'ERR_INVALID_ARG_TYPE'],
  [() => process.setuid('fesk-no-such-user'), 'ERR_UNKNOWN_CREDENTIAL'],
  [() => process.setegid('fesk-no-such-group'), 'ERR_UNKNOWN_CREDENTIAL'],
  [() => process.setgroups([0, 'fesk-no-such-group']), 'ERR_UNKNOWN_CREDENTIAL'],
  [() => process.initgroups('fesk-no-such-user', 0), 'ERR_UNKNOWN_CREDENTIAL'],
];
for (const [call, code] of badArguments) assert.throws(call, { code }, `${call}`);
assert.throws(() => process.setuid('fesk-no-such-user'),
              { message: 'User identifier does not exist: fesk-no-such-user' });

// Setting an id to its own value always succeeds; names resolve.
process.setegid(process.getegid());
const wasRoot = process.geteuid() === 0;
if (wasRoot) {
  process.seteuid(65534);
  assert.strictEqual(process.geteuid(), 65534);
}
// Unprivileged now: another group is refused and nothing changes.
const egid = process.getegid();
assert.throws(() => process.setegid(12345), { code: 'EPERM', syscall: 'setegid' });
assert.strictEqual(process.getegid(), egid);
if (wasRoot) {
  process.seteuid('root');
  assert.strictEqual(process.geteuid(), 0);
  const groups = process.getgroups();
  process.setgroups([...groups, 'nogroup', 54321]);
  assert.ok(process.getgroups().includes(54321));
  process.initgroups('root', 54321);
  assert.ok(process.getgroups().includes(54321));
  process.setgroups(groups);
  assert.ok(!process.getgroups().includes(54321));
}
console.log('ok');
