// @stdout ok
'use strict';
// The globals the bootstrap installs: present, of the right kind, and
// defined as the built-in globals are (writable, configurable, not
// enumerable), so a program can replace or delete them. The ones that load
// a module on first use become plain values then, or take what a program
// assigns before.
function check(condition, what) {
  if (!condition) throw new Error(`failed: ${what}`);
}
const functions = ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'setImmediate',
                   'clearImmediate', 'queueMicrotask'];
for (const name of functions) check(typeof globalThis[name] === 'function', name);
check(globalThis.global === globalThis, 'global');
check(typeof process.nextTick === 'function' && typeof console.log === 'function', 'objects');
for (const name of [...functions, 'console', 'process']) {
  const descriptor = Object.getOwnPropertyDescriptor(globalThis, name);
  check(descriptor.writable && descriptor.configurable && !descriptor.enumerable, `${name} shape`);
}
check(!Object.keys(globalThis).some((key) => functions.includes(key)), 'not enumerable');

const lazy = ['Buffer', 'TextEncoder', 'TextDecoder', 'URL', 'URLSearchParams', 'DOMException',
              'EventTarget', 'Event', 'CustomEvent', 'AbortController', 'AbortSignal',
              'atob', 'btoa'];
for (const name of lazy) {
  const descriptor = Object.getOwnPropertyDescriptor(globalThis, name);
  check(typeof descriptor.get === 'function' && !descriptor.enumerable, `${name} is lazy`);
}
check(Buffer === require('buffer').Buffer &&
      Object.getOwnPropertyDescriptor(globalThis, 'Buffer').value === Buffer,
      'Buffer, once read, is the buffer module\'s class as a plain value');
check(new TextDecoder().decode(new TextEncoder().encode('é€')) === 'é€', 'text codecs');
globalThis.atob = 'replaced before use';
check(Object.getOwnPropertyDescriptor(globalThis, 'atob').value === 'replaced before use',
      'an assignment replaces a lazy global');
delete globalThis.btoa;
check(!('btoa' in globalThis), 'a lazy global can be deleted');
console.log('ok');
