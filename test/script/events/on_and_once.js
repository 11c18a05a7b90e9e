// @stdout ok
'use strict';
// events.on, events.once and events.addAbortListener as programs use them:
// a for-await loop over an emitter's events ended by a signal, by a close
// event and by an 'error'; once() on an emitter and on an EventTarget, and
// cancelled; listeners never left behind.
const assert = require('assert');
const { EventEmitter, on, once, addAbortListener } = require('events');

async function main() {
  // Events that come before the loop asks are queued; an abort ends the
  // loop with an AbortError whose cause is the reason.
  const ticker = new EventEmitter();
  const controller = new AbortController();
  ticker.emit('tick', 'lost');  // before on(): not seen
  const iterator = on(ticker, 'tick', { signal: controller.signal });
  ticker.emit('tick', 1);
  ticker.emit('tick', 2, 'two');
  const received = [];
  const timer = setInterval(() => ticker.emit('tick', received.length + 1), 1);
  await assert.rejects(async () => {
    for await (const args of iterator) {
      received.push(args);
      if (received.length === 5) controller.abort('enough');
    }
  }, (error) => error.name === 'AbortError' && error.code === 'ABORT_ERR' &&
                error.cause === 'enough');
  clearInterval(timer);
  assert.deepStrictEqual(received.slice(0, 2), [[1], [2, 'two']]);
  assert.strictEqual(received.length, 5);
  assert.strictEqual(ticker.listenerCount('tick') + ticker.listenerCount('error'), 0);

  // A close event ends the loop after the events before it; an error
  // rejects; leaving the loop early takes the listeners away.
  const source = new EventEmitter();
  process.nextTick(() => {
    source.emit('data', 'a');
    source.emit('data', 'b');
    source.emit('end');
    source.emit('data', 'after');
  });
  const data = [];
  for await (const [item] of on(source, 'data', { close: ['end'] })) data.push(item);
  assert.deepStrictEqual(data, ['a', 'b']);
  const failing = on(source, 'data');
  source.emit('error', new Error('broken'));
  await assert.rejects(failing.next(), { message: 'broken' });
  assert.deepStrictEqual(await failing.next(), { value: undefined, done: true });
  process.nextTick(() => source.emit('data', 1));
  for await (const _ of on(source, 'data')) break;  // eslint-disable-line no-unused-vars
  assert.strictEqual(source.listenerCount('data') + source.listenerCount('error') +
                     source.listenerCount('end'), 0);

  // once(): the arguments, or the event of an EventTarget; an aborted
  // signal rejects at once or when it aborts, leaving no listener.
  process.nextTick(() => source.emit('ready', 1, 2));
  assert.deepStrictEqual(await once(source, 'ready'), [1, 2]);
  const target = new EventTarget();
  process.nextTick(() => target.dispatchEvent(new Event('go')));
  const [event] = await once(target, 'go');
  assert.strictEqual(event.type, 'go');
  await assert.rejects(once(source, 'never', { signal: AbortSignal.abort('now') }),
                       { name: 'AbortError', cause: 'now' });
  const later = new AbortController();
  const pending = once(source, 'never', { signal: later.signal });
  later.abort();
  await assert.rejects(pending, { name: 'AbortError' });
  assert.strictEqual(source.listenerCount('never') + source.listenerCount('error'), 0);
  await assert.rejects(once(source, 'x', { signal: 'no' }), { code: 'ERR_INVALID_ARG_TYPE' });
  assert.throws(() => on(source, 'x', { close: 'end' }), { code: 'ERR_INVALID_ARG_TYPE' });
  assert.throws(() => on({}, 'x'), { code: 'ERR_INVALID_ARG_TYPE' });

  // addAbortListener: called once on abort, or on a later microtask for a
  // signal already aborted, and not at all once disposed.
  const calls = [];
  const abortable = new AbortController();
  addAbortListener(abortable.signal, () => calls.push('listener'));
  addAbortListener(abortable.signal, () => calls.push('disposed'))[Symbol.dispose]();
  abortable.abort();
  addAbortListener(abortable.signal, () => calls.push('already'));
  assert.deepStrictEqual(calls, ['listener']);
  await null;
  assert.deepStrictEqual(calls, ['listener', 'already']);
  assert.throws(() => addAbortListener(undefined, () => {}), { code: 'ERR_INVALID_ARG_TYPE' });
}

main().then(() => console.log('ok'));
