// @stdout ok
'use strict';
// Ports and groups across threads: a named group over the main thread and
// two workers (the sender is not echoed, a lone member reaches nobody, and
// reopening after every member closed starts a fresh group); a port made in
// a worker and moved into a sandbox context, whose messages are revived
// in the sandbox's context and where a message it cannot
// revive there gives one 'messageerror' and later messages still arrive;
// 1,500 messages a worker queued before the parent listened, in order;
// blobs a worker sent that are read, or dropped unread, after it is gone.
const assert = require('assert');
const vm = require('vm');
const { BroadcastChannel, MessageChannel, Worker, moveMessagePortToContext } =
  require('worker_threads');

const once = (emitter, name) => new Promise((resolve) => emitter.once(name, resolve));

// Members answer the parent's commands: 'post' sends on the group, 'close'
// leaves it, 'reopen' joins it again; each message the group brings is
// reported to the parent.
const memberSource = `
  const { parentPort, workerData: { name } } = require('worker_threads');
  let channel;
  const join = () => {
    channel = new BroadcastChannel('fesk-cross-thread');
    channel.onmessage = (event) => parentPort.postMessage({ from: name, got: event.data });
  };
  join();
  parentPort.on('message', (command) => {
    if (command === 'post') channel.postMessage(name);
    if (command === 'close') channel.close();
    if (command === 'reopen') join();
    if (command === 'exit') { channel.close(); parentPort.close(); }
    parentPort.postMessage({ from: name, done: command });
  });
  parentPort.postMessage({ from: name, done: 'join' });
`;

async function namedGroup() {
  const members = ['a', 'b'].map((name) => new Worker(memberSource, { eval: true, workerData: { name } }));
  const got = [];
  const done = [];
  for (const member of members) {
    member.on('message', (message) => (message.got !== undefined ? got : done).push(message));
  }
  const settle = async (count) => {
    while (done.length < count) await new Promise((resolve) => setImmediate(resolve));
    await new Promise((resolve) => setTimeout(resolve, 50));  // anything that was to arrive has
  };
  // Deliveries to other threads come in no promised order against the
  // commanded member's answer: wait for those a check expects.
  const until = async (ready) => {
    while (!ready()) await new Promise((resolve) => setTimeout(resolve, 5));
  };
  const command = async (member, text) => {
    const before = done.length;
    member.postMessage(text);
    await settle(before + 1);
  };
  await settle(2);

  const main = new BroadcastChannel('fesk-cross-thread');
  const mainGot = [];
  main.onmessage = (event) => mainGot.push(event.data);
  main.postMessage('main');
  await command(members[0], 'post');
  await until(() => got.length >= 3 && mainGot.length >= 1);
  assert.deepStrictEqual(got.map(({ from, got: data }) => `${from}<${data}`).sort(),
                         ['a<main', 'b<a', 'b<main']);
  assert.deepStrictEqual(mainGot, ['a']);

  // A group of one: b alone sends to nobody.
  main.close();
  await command(members[0], 'close');
  got.length = 0;
  await command(members[1], 'post');
  assert.deepStrictEqual(got, []);

  // Every member gone, then two new ones: a fresh group that works.
  await command(members[1], 'close');
  await command(members[0], 'reopen');
  const again = new BroadcastChannel('fesk-cross-thread');
  const againGot = [];
  again.onmessage = (event) => againGot.push(event.data);
  again.postMessage('again');
  await command(members[0], 'post');
  await until(() => got.length >= 1 && againGot.length >= 1);
  assert.deepStrictEqual(got.map(({ from, got: data }) => `${from}<${data}`), ['a<again']);
  assert.deepStrictEqual(againGot, ['a']);
  again.close();
  for (const member of members) {
    member.postMessage('exit');
    await once(member, 'exit');
  }
}

async function movedPort() {
  const worker = new Worker(`
    const { parentPort } = require('worker_threads');
    const { port1, port2 } = new MessageChannel();
    port1.on('message', (text) => {
      port1.postMessage(new Blob([text]));  // cannot be made in a sandbox context
      port1.postMessage({ reply: \`after \${text}\` });
      port1.close();
    });
    parentPort.postMessage(port2, [port2]);
  `, { eval: true });
  // The worker may be gone before its replies on the moved port arrive:
  // they are not ordered with its 'exit'.
  const exited = once(worker, 'exit');
  const port = await once(worker, 'message');
  const sandbox = vm.createContext({});
  const moved = moveMessagePortToContext(port, sandbox);
  assert.ok(moved instanceof vm.runInContext('Object', sandbox));
  assert.throws(() => moveMessagePortToContext(port, sandbox), { code: 'ERR_MESSAGE_PORT_CLOSED' });
  const events = [];
  await new Promise((resolve) => {
    moved.onmessage = ({ data }) => {
      events.push(['message', data]);
      resolve();
    };
    moved.onmessageerror = ({ data }) => events.push(['messageerror', data]);
    moved.begin();
    moved.send('hello');
  });
  assert.strictEqual(events.length, 2, JSON.stringify(events));
  assert.strictEqual(events[0][0], 'messageerror');
  assert.match(String(events[0][1].message), /context/);
  // Revived in the sandbox's context, not the main one.
  assert.strictEqual(events[1][0], 'message');
  assert.ok(events[1][1] instanceof vm.runInContext('Object', sandbox));
  assert.strictEqual(events[1][1].reply, 'after hello');
  await exited;
}

async function queuedBeforeListening() {
  const { port1, port2 } = new MessageChannel();
  const worker = new Worker(`
    const { parentPort, workerData: { port } } = require('worker_threads');
    for (let i = 0; i < 1500; i++) port.postMessage(i);
    parentPort.postMessage('sent');
  `, { eval: true, workerData: { port: port2 }, transferList: [port2] });
  assert.strictEqual(await once(worker, 'message'), 'sent');
  await once(worker, 'exit');
  let next = 0;
  await new Promise((resolve) => {
    port1.on('message', (value) => {
      assert.strictEqual(value, next++);
      if (next === 1500) resolve();
    });
  });
  port1.close();
}

async function outlivesItsWorker() {
  const { port1, port2 } = new MessageChannel();
  const worker = new Worker(`
    const { workerData: { port } } = require('worker_threads');
    port.postMessage(new Blob(['made in a worker']));
    port.postMessage(new Blob(['dropped unread']));
  `, { eval: true, workerData: { port: port2 }, transferList: [port2] });
  await once(worker, 'exit');
  port1.once('message', async (blob) => {
    port1.close();
    assert.strictEqual(await blob.text(), 'made in a worker');
  });
  await once(port1, 'close');
}

(async () => {
  await namedGroup();
  await movedPort();
  await queuedBeforeListening();
  await outlivesItsWorker();
  console.log('ok');
})();
