'use strict';

// The globals that scripts written for browsers expect: console, the
// timeout and interval timers, queueMicrotask, and (loaded on first use)
// TextEncoder, TextDecoder, URL, URLSearchParams, Blob, DOMException, the
// web's crypto object and its class Crypto, atob and btoa, EventTarget, Event,
// CustomEvent, AbortController and AbortSignal, performance with its
// entry and observer classes, structuredClone and the message channel
// classes (MessageChannel, MessagePort, MessageEvent, BroadcastChannel). An
// environment made without browser globals skips this script.

const { defineGlobal, defineLazyGlobal } = require('internal/bootstrap/globals');
const timers = require('internal/timers');
const { queueMicrotask } = require('internal/process/task_queues');

defineGlobal('console', require('internal/console'));

defineGlobal('setTimeout', timers.setTimeout);
defineGlobal('clearTimeout', timers.clearTimeout);
defineGlobal('setInterval', timers.setInterval);
defineGlobal('clearInterval', timers.clearInterval);
defineGlobal('queueMicrotask', queueMicrotask);

defineLazyGlobal('TextEncoder', () => require('internal/encoding').TextEncoder);
defineLazyGlobal('TextDecoder', () => require('internal/encoding').TextDecoder);
defineLazyGlobal('URL', () => require('internal/url').URL);
defineLazyGlobal('URLSearchParams', () => require('internal/url').URLSearchParams);
defineLazyGlobal('Blob', () => require('internal/blob').Blob);
defineLazyGlobal('DOMException', () => require('internal/dom_exception').DOMException);
defineLazyGlobal('crypto', () => require('internal/crypto/webcrypto').crypto);
defineLazyGlobal('Crypto', () => require('internal/crypto/webcrypto').Crypto);
defineLazyGlobal('atob', () => require('buffer').atob);
defineLazyGlobal('btoa', () => require('buffer').btoa);
defineLazyGlobal('EventTarget', () => require('internal/event_target').EventTarget);
defineLazyGlobal('Event', () => require('internal/event_target').Event);
defineLazyGlobal('CustomEvent', () => require('internal/event_target').CustomEvent);
defineLazyGlobal('AbortController', () => require('internal/abort_controller').AbortController);
defineLazyGlobal('AbortSignal', () => require('internal/abort_controller').AbortSignal);
for (const name of ['BroadcastChannel', 'MessageChannel', 'MessageEvent', 'MessagePort',
                    'structuredClone']) {
  defineLazyGlobal(name, () => require('internal/worker/io')[name]);
}
for (const name of ['performance', 'PerformanceEntry', 'PerformanceMark', 'PerformanceMeasure',
                    'PerformanceObserver', 'PerformanceObserverEntryList']) {
  defineLazyGlobal(name, () => require('internal/perf/performance')[name]);
}
