'use strict';
// The path module (POSIX) as a table of calls and results, and the errors
// of arguments that are not strings.
const assert = require('assert');
const path = require('path');

const cwd = process.cwd();
// [function, arguments, expected result]
const cases = [
  ['normalize', [''], '.'],
  ['normalize', ['/a//b/./c/../d/'], '/a/b/d/'],
  ['normalize', ['a/../..'], '..'],
  ['normalize', ['../a/..'], '..'],
  ['normalize', ['/../..'], '/'],
  ['normalize', ['./'], './'],
  ['normalize', ['a/..'], '.'],
  ['normalize', ['//x'], '/x'],
  // Paths that are already normal come back as they are; these only look so.
  ['normalize', ['/usr/lib/x.js'], '/usr/lib/x.js'],
  ['normalize', ['a//'], 'a/'],
  ['normalize', ['a/.'], 'a'],
  ['normalize', ['./a'], 'a'],
  ['normalize', ['.a/b./..c/d...'], '.a/b./..c/d...'],
  ['normalize', ['/'], '/'],
  ['normalize', ['..'], '..'],
  ['join', [], '.'],
  ['join', ['', ''], '.'],
  ['join', ['/a', 'b', '../c', ''], '/a/c'],
  ['join', ['a', '/b'], 'a/b'],
  ['join', ['a/', 'b/'], 'a/b/'],
  // ".." reaching back into earlier arguments, and arguments of equal text.
  ['join', ['a/b', 'c/d', '../../e', '..', 'f'], 'a/b/f'],
  ['join', ['x/y', '..', 'x/y'], 'x/x/y'],
  ['join', ['a', '..', '..', '.', 'b/'], '../b/'],
  ['join', ['/a', '../..', '/b//'], '/b/'],
  ['join', ['.', '.'], '.'],
  // Two-byte text is kept as it is, joined to one-byte text; more arguments
  // than the common few; a join whose parts meet with two slashes.
  ['join', ['/données', '日本/..', 'ü/'], '/données/ü/'],
  ['normalize', ['日本//語/./'], '日本/語/'],
  ['join', ['a', 'b', 'c', 'd', 'e', 'f'], 'a/b/c/d/e/f'],
  ['join', ['a/', '/b', '', 'c'], 'a/b/c'],
  ['resolve', [], cwd],
  ['resolve', ['x/y', '..'], `${cwd}/x`],
  ['resolve', ['/a/b', './c'], '/a/b/c'],
  ['resolve', ['/a', '/b', 'c/'], '/b/c'],
  ['resolve', ['/', '..'], '/'],
  ['resolve', ['/a/', ''], '/a'],
  ['resolve', ['..', '..', '..', '..', '..', '..', '..', '..', '..', '..', '..', '..'], '/'],
  ['resolve', ['/x', 'a', 'b', 'c', 'd', 'e/'], '/x/a/b/c/d/e'],
  ['relative', ['/a/b/c', '/a/d'], '../../d'],
  ['relative', ['/a', '/a/b/c'], 'b/c'],
  ['relative', ['/a/b', '/a/b'], ''],
  ['relative', ['/', '/x'], 'x'],
  ['relative', ['/x/y', '/'], '../..'],
  ['relative', ['/ab', '/a'], '../a'],
  ['dirname', ['/a/b/'], '/a'],
  ['dirname', ['/a'], '/'],
  ['dirname', ['a'], '.'],
  ['dirname', [''], '.'],
  ['dirname', ['/'], '/'],
  ['dirname', ['a/b//c'], 'a/b/'],
  ['basename', ['/a/b.txt'], 'b.txt'],
  ['basename', ['/a/b.txt', '.txt'], 'b'],
  ['basename', ['/a/b.txt', 'b.txt'], 'b.txt'],
  ['basename', ['/a/dir//'], 'dir'],
  ['basename', ['/'], ''],
  ['extname', ['a.b.c'], '.c'],
  ['extname', ['a.'], '.'],
  ['extname', ['.profile'], ''],
  ['extname', ['.profile.sh'], '.sh'],
  ['extname', ['..'], ''],
  ['extname', ['dir.d/file'], ''],
  ['extname', ['file.md/'], '.md'],
  ['isAbsolute', ['/x'], true],
  ['isAbsolute', ['x/y'], false],
  ['isAbsolute', [''], false],
  ['parse', ['/home/u/file.tar.gz'],
   { root: '/', dir: '/home/u', base: 'file.tar.gz', ext: '.gz', name: 'file.tar' }],
  ['parse', ['file'], { root: '', dir: '', base: 'file', ext: '', name: 'file' }],
  ['parse', ['./a.js'], { root: '', dir: '.', base: 'a.js', ext: '.js', name: 'a' }],
  ['parse', ['/'], { root: '/', dir: '/', base: '', ext: '', name: '' }],
  ['format', [{ dir: '/x', base: 'y.js' }], '/x/y.js'],
  ['format', [{ root: '/', name: 'y', ext: '.js' }], '/y.js'],
  ['format', [{ name: 'y', ext: '.js' }], 'y.js'],
  ['format', [{ dir: 'x', name: 'ignored', base: 'b' }], 'x/b'],
];
for (const [name, args, expected] of cases) {
  assert.deepStrictEqual(path[name](...args), expected, `${name}(${args.join(', ')})`);
}
for (const whole of ['/a/b.c', 'rel/x', '/x', 'y']) {
  assert.strictEqual(path.format(path.parse(whole)), whole);
}

assert.strictEqual(path.sep, '/');
assert.strictEqual(path.delimiter, ':');
assert.strictEqual(path.posix, path);
for (const name of ['join', 'normalize', 'resolve', 'dirname', 'basename', 'extname']) {
  assert.throws(() => path[name](null), { code: 'ERR_INVALID_ARG_TYPE' }, name);
}
assert.throws(() => path.relative('/a', 1), { code: 'ERR_INVALID_ARG_TYPE' });
assert.throws(() => path.format('x'), { code: 'ERR_INVALID_ARG_TYPE' });

// User code replacing the array iterator and array methods changes nothing.
{
  const saved = [Array.prototype[Symbol.iterator], Array.prototype.push, Array.prototype.pop];
  Array.prototype[Symbol.iterator] = function* () { yield 'hijacked'; };
  Array.prototype.push = Array.prototype.pop = () => { throw new Error('hijacked'); };
  try {
    assert.strictEqual(path.join('/a', 'b', '../c'), '/a/c');
    assert.strictEqual(path.join('a', 'b', 'c', 'd', '..', 'e'), 'a/b/c/e');
    assert.strictEqual(path.normalize('x/./y/../z'), 'x/z');
    assert.strictEqual(path.resolve('/a/b', './c'), '/a/b/c');
  } finally {
    Array.prototype[Symbol.iterator] = saved[0];
    Array.prototype.push = saved[1];
    Array.prototype.pop = saved[2];
  }
}
assert.deepStrictEqual([...[1, 2]], [1, 2]);
