// @stderr-match ^$
'use strict';
// EventTarget, Event and CustomEvent as a program uses them: listener order
// (capture first), the options once, passive and signal, handleEvent
// objects, a listener added twice, changes during a dispatch, cancelling,
// stopImmediatePropagation, a throwing listener that does not stop the
// others, and what a forged receiver or a re-dispatch gets.
const assert = require('assert');

const target = new EventTarget();
const calls = [];
const plain = function(event) { calls.push(['plain', this === target, event.eventPhase]); };
const handler = { handleEvent(event) { calls.push(['object', this === handler, event.type]); } };
target.addEventListener('x', plain);
target.addEventListener('x', plain);  // the same callback, type and capture: once only
target.addEventListener('x', handler);
target.addEventListener('x', () => calls.push('capture'), { capture: true });
target.addEventListener('x', () => calls.push('once'), { once: true });
target.addEventListener('x', () => calls.push('capture too'), true);
const event = new Event('x');
assert.strictEqual(target.dispatchEvent(event), true);
assert.strictEqual(target.dispatchEvent(new Event('x')), true);
assert.deepStrictEqual(calls, [
  'capture', 'capture too', ['plain', true, Event.AT_TARGET], ['object', true, 'x'], 'once',
  'capture', 'capture too', ['plain', true, Event.AT_TARGET], ['object', true, 'x'],
]);
assert.strictEqual(event.target, target);
assert.strictEqual(event.currentTarget, null);
assert.strictEqual(event.eventPhase, Event.NONE);
assert.strictEqual(event.isTrusted, false);
assert.deepStrictEqual(event.composedPath(), []);

// Removal needs the same capture flag; a listener removed or added during a
// dispatch counts from the next one.
calls.length = 0;
target.removeEventListener('x', plain, true);
target.removeEventListener('x', handler);
const late = () => calls.push('late');
target.addEventListener('y', () => {
  calls.push('first');
  target.removeEventListener('y', second);
  target.addEventListener('y', late);
});
const second = () => calls.push('second');
target.addEventListener('y', second);
target.dispatchEvent(new Event('y'));
target.dispatchEvent(new Event('y'));
assert.deepStrictEqual(calls, ['first', 'first', 'late']);

// Cancelling: only a cancelable event, never from a passive listener;
// stopImmediatePropagation ends the dispatch.
const cancelling = new EventTarget();
cancelling.addEventListener('c', (e) => e.preventDefault(), { passive: true });
assert.strictEqual(cancelling.dispatchEvent(new Event('c', { cancelable: true })), true);
cancelling.addEventListener('c', (e) => { e.preventDefault(); e.stopImmediatePropagation(); });
cancelling.addEventListener('c', () => assert.fail('after stopImmediatePropagation'));
assert.strictEqual(cancelling.dispatchEvent(new Event('c')), true);
const cancelled = new Event('c', { cancelable: true });
assert.strictEqual(cancelling.dispatchEvent(cancelled), false);
assert.strictEqual(cancelled.defaultPrevented, true);
assert.strictEqual(cancelled.returnValue, false);

// A listener whose signal aborts is gone; an aborted signal adds nothing.
const controller = new AbortController();
let heard = 0;
target.addEventListener('s', () => heard++, { signal: controller.signal });
target.dispatchEvent(new Event('s'));
controller.abort();
target.dispatchEvent(new Event('s'));
target.addEventListener('s', () => heard++, { signal: controller.signal });
target.dispatchEvent(new Event('s'));
assert.strictEqual(heard, 1);

// CustomEvent carries its detail; a subclass of EventTarget works.
class Counter extends EventTarget {
  count = 0;
}
const counter = new Counter();
counter.addEventListener('add', (e) => { counter.count += e.detail; });
counter.dispatchEvent(new CustomEvent('add', { detail: 5 }));
assert.strictEqual(counter.count, 5);
assert.strictEqual(new CustomEvent('e').detail, null);

// Errors a program gets.
const cases = [
  [() => new Event(), { code: 'ERR_MISSING_ARGS' }],
  [() => new Event('x', 5), { code: 'ERR_INVALID_ARG_TYPE' }],
  [() => target.addEventListener('x', 5), { code: 'ERR_INVALID_ARG_TYPE' }],
  [() => target.addEventListener('x', plain, { signal: {} }), { code: 'ERR_INVALID_ARG_TYPE' }],
  [() => target.dispatchEvent({ type: 'x' }), { code: 'ERR_INVALID_ARG_TYPE' }],
  [() => EventTarget.prototype.dispatchEvent.call({}, new Event('x')), { code: 'ERR_INVALID_THIS' }],
  [() => Object.getOwnPropertyDescriptor(Event.prototype, 'type').get.call({}),
   { code: 'ERR_INVALID_THIS' }],
];
for (const [run, expected] of cases) assert.throws(run, expected);
// Dispatching an event that is being dispatched.
const nested = new Event('n');
target.addEventListener('n', () => {
  assert.throws(() => target.dispatchEvent(nested), { code: 'ERR_EVENT_RECURSION' });
});
target.dispatchEvent(nested);
// Adding a null listener does nothing.
target.addEventListener('x', null);

// A throwing listener (or handleEvent that is not a function) does not stop
// the others; each error takes the uncaught-exception road on the next tick.
const thrown = [];
process.on('uncaughtException', (error) => thrown.push(error.message ?? error.code));
const throwing = new EventTarget();
const order = [];
throwing.addEventListener('t', () => { throw new Error('first'); });
throwing.addEventListener('t', {});
throwing.addEventListener('t', () => order.push('ran'));
throwing.dispatchEvent(new Event('t'));
assert.deepStrictEqual(order, ['ran']);
assert.deepStrictEqual(thrown, []);
process.nextTick(() => process.nextTick(() => {
  assert.strictEqual(thrown.length, 2);
  assert.strictEqual(thrown[0], 'first');
  assert.match(thrown[1], /handleEvent/);
}));
