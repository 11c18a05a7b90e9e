// @stdout ok
'use strict';
// fork() of a fesk child that exchanges JSON messages with its parent
// over the channel, in both directions and with messages that arrive
// together; disconnect on either side ends the channel, and a send after
// that is an error.
const assert = require('assert');
const path = require('path');
const { fork } = require('child_process');

const child = fork(path.join(__dirname, 'fixtures', 'message_child.js'), ['one', 'two']);
const received = [];
child.on('message', (message) => {
  received.push(message);
  if (message === 'ready') {
    // Several at once: the child must split them.
    child.send({ n: 1, text: 'snow ☃\nline' });
    child.send([2, null, true]);
    child.send('stop');
  }
});
let disconnected = false;
child.on('disconnect', () => {
  disconnected = true;
  assert.strictEqual(child.connected, false);
  assert.throws(() => child.send(undefined), { code: 'ERR_MISSING_ARGS' });
  assert.throws(() => child.send(() => {}), { code: 'ERR_INVALID_ARG_VALUE' });
  child.send('late', (error) => assert.strictEqual(error.code, 'ERR_IPC_CHANNEL_CLOSED'));
});
child.on('close', (code, signal) => {
  assert.deepStrictEqual([code, signal, disconnected], [0, null, true]);
  assert.deepStrictEqual(received, [
    'ready',
    { echo: { n: 1, text: 'snow ☃\nline' }, connected: true, argv: ['one', 'two'] },
    { echo: [2, null, true], connected: true, argv: ['one', 'two'] },
    { bye: true },
  ]);
  assert.throws(() => fork(__filename, { stdio: ['pipe', 'pipe', 'pipe'] }),
                { code: 'ERR_CHILD_PROCESS_IPC_REQUIRED' });
  console.log('ok');
});
