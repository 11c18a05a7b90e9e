// @stderr-match MaxListenersExceededWarning: Possible EventEmitter memory leak detected\. 2 tick listeners added to EventEmitter\.
'use strict';
// The event emitter: listener order (prepend, once), changes during an
// emission, the 'error' event with and without listeners, the
// newListener/removeListener announcements, the leak warning (once), and
// events.once.
const assert = require('assert');
const EventEmitter = require('events');

const calls = [];
const emitter = new EventEmitter();
const record = (name) => function listener(...args) {
  calls.push([name, this === emitter, ...args]);
};
emitter.on('x', record('a'));
emitter.prependListener('x', record('first'));
emitter.once('x', record('once'));
emitter.prependOnceListener('x', record('once-first'));
assert.strictEqual(emitter.emit('x', 1), true);
assert.strictEqual(emitter.emit('x', 2), true);
assert.strictEqual(emitter.emit('nothing'), false);
assert.deepStrictEqual(calls, [
  ['once-first', true, 1], ['first', true, 1], ['a', true, 1], ['once', true, 1],
  ['first', true, 2], ['a', true, 2],
]);
assert.strictEqual(emitter.listenerCount('x'), 2);

// A listener added or removed during an emission counts from the next one.
const changing = new EventEmitter();
const seen = [];
const late = () => seen.push('late');
const second = () => seen.push('second');
changing.on('e', () => {
  seen.push('first');
  changing.on('e', late);
  changing.removeListener('e', second);
});
changing.on('e', second);
changing.emit('e');
changing.emit('e');
assert.deepStrictEqual(seen, ['first', 'second', 'first', 'late']);

// 'error' without a listener throws; a value that is not an error is wrapped.
const failing = new EventEmitter();
const boom = new Error('boom');
assert.throws(() => failing.emit('error', boom), (error) => error === boom);
assert.throws(() => failing.emit('error', 'text'), {
  code: 'ERR_UNHANDLED_ERROR', message: "Unhandled error. ('text')", context: 'text',
});
const monitored = [];
failing.on(EventEmitter.errorMonitor, (error) => monitored.push(error));
assert.throws(() => failing.emit('error', boom));
failing.on('error', () => monitored.push('handled'));
failing.emit('error', boom);
assert.deepStrictEqual(monitored, [boom, boom, 'handled']);

// The announcements name the listener the caller gave, not the once wrapper.
const announced = [];
const watched = new EventEmitter();
watched.on('removeListener', (type, listener) => announced.push(['remove', type, listener]));
watched.on('newListener', (type, listener) => announced.push(['new', type, listener]));
const handler = () => {};
watched.once('y', handler);
watched.emit('y');
watched.on('z', handler);
watched.removeAllListeners('z');
assert.deepStrictEqual(announced, [['new', 'y', handler], ['remove', 'y', handler],
                                   ['new', 'z', handler], ['remove', 'z', handler]]);
assert.deepStrictEqual(watched.eventNames(), ['removeListener', 'newListener']);
watched.removeAllListeners();
assert.deepStrictEqual(watched.eventNames(), []);

assert.strictEqual(emitter.rawListeners('x').length, 2);
emitter.once('r', handler);
assert.deepStrictEqual(emitter.listeners('r'), [handler]);
assert.notStrictEqual(emitter.rawListeners('r')[0], handler);
emitter.off('r', handler);
assert.strictEqual(emitter.listenerCount('r'), 0);

const leaky = new EventEmitter();
leaky.setMaxListeners(1);
for (let i = 0; i < 3; i++) leaky.on('tick', () => {});
assert.throws(() => leaky.setMaxListeners(-1), { code: 'ERR_OUT_OF_RANGE' });
assert.throws(() => leaky.on('tick', 'not a function'), { code: 'ERR_INVALID_ARG_TYPE' });

(async () => {
  const source = new EventEmitter();
  setImmediate(() => source.emit('ready', 1, 2));
  assert.deepStrictEqual(await EventEmitter.once(source, 'ready'), [1, 2]);
  setImmediate(() => source.emit('error', boom));
  await assert.rejects(EventEmitter.once(source, 'ready'), (error) => error === boom);
  assert.strictEqual(source.listenerCount('ready'), 0);
})();

// Listeners get exactly the arguments given (a missing one is not an
// undefined one), with the emitter as `this`, however they were added:
// plain and frozen functions, proxies, and one put in `_events` by hand.
// Adding a listener leaves no trace a program can see on it.
{
  const target = new EventEmitter();
  const got = [];
  const plain = function (...args) { got.push(['plain', this === target, arguments.length, ...args]); };
  const frozen = Object.freeze(function (...args) { got.push(['frozen', this === target, ...args]); });
  const proxy = new Proxy(function () {}, {
    apply: (fn, self, args) => { got.push(['proxy', self === target, ...args]); },
  });
  const keys = Reflect.ownKeys(plain);
  target.on('e', plain);
  target.on('e', frozen);
  target.on('e', proxy);
  assert.deepStrictEqual(Reflect.ownKeys(plain), keys);
  assert.ok(Object.isFrozen(frozen));
  const argumentLists = [[], [undefined], [1], [1, 2], [1, undefined, 3], [1, 2, 3, 4],
                         [1, 2, 3, 4, 5], [1, 2, 3, 4, 5, 6, 7]];
  for (const args of argumentLists) {
    got.length = 0;
    assert.strictEqual(target.emit('e', ...args), true);
    assert.deepStrictEqual(got, [['plain', true, args.length, ...args], ['frozen', true, ...args],
                                 ['proxy', true, ...args]]);
  }
  const byHand = new EventEmitter();
  byHand._events.e = plain;
  for (const args of argumentLists) {
    got.length = 0;
    byHand.emit('e', ...args);
    assert.deepStrictEqual(got, [['plain', false, args.length, ...args]]);
  }
  assert.strictEqual(EventEmitter.prototype.emit.length, 1);
  // A class is no listener: calling it throws as a call would.
  target.removeAllListeners('e');
  target.on('e', class {});
  assert.throws(() => target.emit('e', 1), TypeError);
}
