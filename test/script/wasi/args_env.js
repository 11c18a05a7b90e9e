// @args --wasi
// @stdout argc=4
// @stdout arg[0]=args_env
// @stdout arg[1]=two words
// @stdout arg[2]=
// @stdout arg[3]=ünïcödé
// @stdout env HOME=/home/guest
// @stdout env EMPTY=
// @stdout env N=42
'use strict';
// Arguments and environment reach the guest as given, in order, and the
// guest sees nothing of the host's own environment.
const { assert, run } = require('./fixtures/guest');

assert.strictEqual(run('args_env', {
  args: ['two words', '', 'ünïcödé'],
  env: { HOME: '/home/guest', EMPTY: '', N: 42 },
}), 0);
