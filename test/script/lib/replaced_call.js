// @stdout a|[1]|x
// @stdout done
'use strict';
// What fesk's own scripts do stays the same after a program replaced the
// ways of calling a function with a chosen `this` (Function.prototype.call,
// apply and bind, Reflect.apply) and the methods that its scripts call most
// (charCodeAt, slice, push, Map's get and set, RegExp's test, ...): path,
// events, util, Buffer, URLSearchParams, streams, zlib and assert. Every module is
// first loaded after the replacement; the results are compared once the
// originals are back.

// Collections made while the built-ins are intact (their constructors add
// through the set and add methods).
const map = new Map([['k', [2]]]);
const set = new Set([2]);
const otherSet = new Set([2]);

const hijacked = () => { throw new Error('a replaced built-in was used'); };
// [object, key]: each replaced by `hijacked`.
const replaced = [
  [Function.prototype, 'call'], [Function.prototype, 'apply'], [Function.prototype, 'bind'],
  [Reflect, 'apply'],
  [String.prototype, 'charCodeAt'], [String.prototype, 'slice'], [String.prototype, 'startsWith'],
  [String.prototype, 'indexOf'], [String.prototype, 'lastIndexOf'], [String.prototype, 'endsWith'],
  [String.prototype, 'toLowerCase'],
  [Array.prototype, 'push'], [Array.prototype, 'slice'], [Array.prototype, 'join'],
  [Array.prototype, 'includes'], [Array.prototype, 'indexOf'], [Array.prototype, 'splice'],
  [Map.prototype, 'get'], [Map.prototype, 'set'], [Set.prototype, 'add'],
  [RegExp.prototype, 'test'], [Object.prototype, 'hasOwnProperty'],
  [Promise.prototype, 'then'],
];
const saved = [];
for (let i = 0; i < replaced.length; i++) {
  saved[i] = replaced[i][0][replaced[i][1]];
  replaced[i][0][replaced[i][1]] = hijacked;
}

const path = require('path');
const util = require('util');
const EventEmitter = require('events');
const { Readable, Transform, Writable, pipeline } = require('stream');
const zlib = require('zlib');
const assert = require('assert');

console.log('%s|%j|%s', 'a', [1], 'x');

// [name, function giving the value (or a promise of it), expected value]
const rows = [
  ['path', () => [path.basename('/usr/lib/file.txt', '.txt'), path.extname('a/b.tar.gz'),
                  path.dirname('/a/b/c'), path.relative('/usr/lib/a', '/usr/share/b'),
                  path.join('/usr', 'lib', '../share', 'x'), path.resolve('/a', 'b', '..', 'c'),
                  path.normalize('a//b/./c/'), path.parse('/home/u/f.txt').name],
   ['file', '.gz', '/a/b', '../../share/b', '/usr/share/x', '/a/c', 'a/b/c/', 'f']],
  ['emit to several listeners and once', () => {
    const emitter = new EventEmitter();
    const seen = [];
    emitter.on('x', function (a, b) { seen[seen.length] = [this === emitter, a, b]; });
    emitter.once('x', (...all) => { seen[seen.length] = all.length; });
    emitter.emit('x', 1, 2);
    emitter.emit('x', 3, 4);
    return [seen, emitter.listenerCount('x')];
  }, [[[true, 1, 2], 2, [true, 3, 4]], 1]],
  ['util', () => [util.format('%s=%d %o', 'n', 42, [1]), util.inspect(map),
                  util.inspect({ a: 'b'.repeat(3) })],
   ['n=42 [ 1, [length]: 1 ]', "Map(1) { 'k' => [ 2 ] }", "{ a: 'bbb' }"]],
  ['Buffer', () => {
    const buffer = Buffer.from('héllo wörld');
    return [buffer.toString('hex').length, buffer.slice(1, 3).toString('base64'),
            Buffer.concat([buffer, Buffer.from([33])]).toString('latin1').length,
            buffer.indexOf('w'), Buffer.byteLength('é')];
  }, [26, 'w6k=', 14, 7, 2]],
  ['URLSearchParams', () => {
    const params = new URLSearchParams('a=1&b=2&a=3');
    params.append('c', 'd e');
    return [params.getAll('a'), params.toString()];
  }, [['1', '3'], 'a=1&b=2&a=3&c=d+e']],
  ['a stream pipeline', () => new Promise((resolve) => {
    const chunks = [];
    const readable = new Readable({ read() {} });
    readable.push('ab');
    readable.push('cd');
    readable.push(null);
    const writable = new Writable({
      write(chunk, encoding, callback) {
        chunks[chunks.length] = `${chunk}`;
        callback();
      },
    });
    pipeline(readable, writable, (error) => resolve([error, chunks]));
  }), [undefined, ['ab', 'cd']]],
  ['a transform and zlib streams', () => new Promise((resolve) => {
    let text = '';
    const upper = new Transform({
      transform(chunk, encoding, callback) { callback(null, `${chunk}`.toUpperCase()); },
    });
    upper.on('data', (chunk) => { text += chunk; });
    pipeline(Readable.from(['zip', 'ped']), zlib.createGzip(), zlib.createGunzip(), upper,
             (error) => resolve([error, text]));
  }), [undefined, 'ZIPPED']],
  ['assert', () => {
    assert.deepStrictEqual({ a: [1, set] }, { a: [1, otherSet] });
    assert.throws(() => assert.strictEqual(1, 2), { code: 'ERR_ASSERTION' });
    assert.match('abc', /b/);
    return 'passed';
  }, 'passed'],
];

(async () => {
  const results = [];
  for (let i = 0; i < rows.length; i++) {
    try {
      results[i] = await rows[i][1]();
    } catch (error) {
      results[i] = error;
    }
  }
  for (let i = 0; i < replaced.length; i++) replaced[i][0][replaced[i][1]] = saved[i];
  rows.forEach(([name, , expected], i) => assert.deepStrictEqual(results[i], expected, name));
  console.log('done');
})();
