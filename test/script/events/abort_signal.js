// @args --expose-gc
'use strict';
// AbortController and AbortSignal: abort(reason) once, the default reason,
// throwIfAborted, onabort, AbortSignal.abort, timeout (on a timer that does
// not hold the process), any(); and signals from timeout() and any() that
// nothing waits for are collected, while one with a listener is kept until
// it aborts.
const assert = require('assert');

const controller = new AbortController();
const { signal } = controller;
const seen = [];
signal.onabort = function(event) { seen.push(['onabort', event.isTrusted, event.type, this === signal]); };
signal.addEventListener('abort', () => seen.push(['listener', signal.aborted]));
assert.strictEqual(signal.aborted, false);
signal.throwIfAborted();
controller.abort();
controller.abort('again');  // a second abort changes nothing
assert.strictEqual(signal.reason.name, 'AbortError');
assert.ok(signal.reason instanceof DOMException);
assert.deepStrictEqual(seen, [['onabort', true, 'abort', true], ['listener', true]]);
assert.throws(() => signal.throwIfAborted(), (error) => error === signal.reason);

const reason = new Error('mine');
assert.strictEqual(AbortSignal.abort(reason).reason, reason);
assert.strictEqual(AbortSignal.abort().reason.name, 'AbortError');
assert.strictEqual(AbortSignal.any([new AbortController().signal, AbortSignal.abort(7)]).reason, 7);
assert.strictEqual(require('util').inspect(AbortSignal.abort()), 'AbortSignal { aborted: true }');

for (const [run, code] of [
  [() => new AbortSignal(), 'ERR_ILLEGAL_CONSTRUCTOR'],
  [() => AbortSignal.timeout(-1), 'ERR_OUT_OF_RANGE'],
  [() => AbortSignal.timeout('1'), 'ERR_INVALID_ARG_TYPE'],
  [() => AbortSignal.any([signal, {}]), 'ERR_INVALID_ARG_TYPE'],
  [() => AbortSignal.any(signal), 'ERR_INVALID_ARG_TYPE'],
  [() => Object.getOwnPropertyDescriptor(AbortSignal.prototype, 'aborted').get.call({}),
   'ERR_INVALID_THIS'],
  [() => AbortController.prototype.abort.call(Object.create(AbortController.prototype)),
   'ERR_INVALID_THIS'],
]) {
  assert.throws(run, { code });
}

// A timeout with a listener fires even when nothing else holds it.
let timedOut;
AbortSignal.timeout(30).addEventListener('abort', function() { timedOut = this.reason; });

// any() follows the sources of a signal any() made, so the chain holds
// even when the middle signal is collected.
const first = new AbortController();
const second = new AbortController();
const chained = AbortSignal.any([AbortSignal.any([first.signal]), second.signal]);
let chainedEvents = 0;
chained.addEventListener('abort', () => chainedEvents++);
// A weak reference holds its target until the job that made it ends.
setImmediate(() => globalThis.gc());

// Signals nothing waits for are not kept: by the source, nor by the timer.
const forgotten = [];
(() => {
  for (let i = 0; i < 3; i++) forgotten.push(new WeakRef(AbortSignal.any([first.signal])));
  forgotten.push(new WeakRef(AbortSignal.timeout(60000)));
})();

setTimeout(() => {
  globalThis.gc();
  setTimeout(() => {
    assert.strictEqual(timedOut.name, 'TimeoutError');
    assert.deepStrictEqual(forgotten.map((ref) => ref.deref()), [undefined, undefined, undefined,
                                                                 undefined]);
    first.abort('first');
    assert.strictEqual(chained.reason, 'first');
    second.abort();
    assert.strictEqual(chainedEvents, 1);
    // A timeout left pending does not keep the process running.
    AbortSignal.timeout(60000).onabort = () => assert.fail('the process outlived it');
  }, 10);
}, 50);
