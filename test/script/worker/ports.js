'use strict';
// Ports within one thread: messages queue until the port starts, in order
// across delivery batches; a close travels behind the queued messages; a
// named group delivers to every other member; emitter-style listeners get
// the message itself.
const assert = require('assert');
const { BroadcastChannel, MessageChannel, receiveMessageOnPort } = require('worker_threads');

const seen = [];
{
  const { port1, port2 } = new MessageChannel();
  port1.postMessage('queued');
  port1.postMessage('second');
  port1.close();
  assert.strictEqual(port2.onmessage, null);
  setTimeout(() => {
    assert.deepStrictEqual(seen, []);  // nothing before the port starts
    port2.on('message', (value) => seen.push(value));
    port2.on('close', () => seen.push('closed'));
  }, 10);
}

{
  // 1,500 messages arrive in order, over more than one batch.
  const { port1, port2 } = new MessageChannel();
  for (let i = 0; i < 1500; i++) port1.postMessage(i);
  let next = 0;
  port2.onmessage = (event) => {
    assert.ok(event instanceof MessageEvent);
    assert.strictEqual(event.data, next++);
    if (next === 1500) port2.close();
  };
  process.on('exit', () => assert.strictEqual(next, 1500));
}

{
  // receiveMessageOnPort takes one message at a time, started or not.
  const { port1, port2 } = new MessageChannel();
  assert.strictEqual(receiveMessageOnPort(port2), undefined);
  port1.postMessage({ x: 1 });
  port1.postMessage(2);
  assert.deepStrictEqual(receiveMessageOnPort(port2), { message: { x: 1 } });
  assert.deepStrictEqual(receiveMessageOnPort(port2), { message: 2 });
  assert.throws(() => receiveMessageOnPort({}), { code: 'ERR_INVALID_ARG_TYPE' });
  port1.close();
}

{
  // A named group: the sender is not echoed; a group of one sends to nobody.
  const one = new BroadcastChannel('group');
  const two = new BroadcastChannel('group');
  const three = new BroadcastChannel('group');
  const got = [];
  one.onmessage = () => got.push('one');
  two.onmessage = (event) => got.push(`two:${event.data}`);
  three.addEventListener('message', (event) => {
    got.push(`three:${event.data}`);
    one.close();
    two.close();
    three.close();
    const alone = new BroadcastChannel('group');
    alone.postMessage('nobody');
    alone.onmessage = () => assert.fail('no echo');
    setTimeout(() => alone.close(), 20);
  });
  one.postMessage('hi');
  process.on('exit', () => assert.deepStrictEqual(got.sort(), ['three:hi', 'two:hi']));
  assert.throws(() => new BroadcastChannel(), { code: 'ERR_MISSING_ARGS' });
}

process.on('exit', () => assert.deepStrictEqual(seen, ['queued', 'second', 'closed']));
