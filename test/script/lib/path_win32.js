// @stdout ok
'use strict';
// path.win32 as programs use it to handle Windows paths on any system:
// drives, UNC roots, both separators, case-blind drive comparison, and a
// table of the conventional results of every function; path.posix and
// path.win32 reach each other.
const assert = require('assert');
const path = require('path');

const w = path.win32;
const cases = [
  ['normalize', ['C:\\temp\\\\foo\\bar\\..\\'], 'C:\\temp\\foo\\'],
  ['normalize', ['c:'], 'c:.'],
  ['normalize', ['\\\\server\\share\\dir\\..\\x'], '\\\\server\\share\\x'],
  ['normalize', ['//server/share'], '\\\\server\\share\\'],
  ['normalize', ['a/../../b'], '..\\b'],
  ['join', ['C:\\foo', 'bar', 'baz\\asdf', 'quux', '..'], 'C:\\foo\\bar\\baz\\asdf'],
  ['join', ['\\', '\\x'], '\\x'],
  ['join', ['\\\\server', 'share'], '\\\\server\\share\\'],
  ['join', ['', ''], '.'],
  ['resolve', ['C:\\foo\\bar', '.\\baz'], 'C:\\foo\\bar\\baz'],
  ['resolve', ['C:\\foo', 'D:\\bar', 'baz'], 'D:\\bar\\baz'],
  ['resolve', ['\\\\server\\share\\a', '..\\b'], '\\\\server\\share\\b'],
  ['relative', ['C:\\orandea\\test\\aaa', 'C:\\orandea\\impl\\bbb'], '..\\..\\impl\\bbb'],
  ['relative', ['C:\\a', 'D:\\b'], 'D:\\b'],
  ['relative', ['C:\\A\\b', 'c:\\a\\B\\c'], 'c'],
  ['relative', ['C:\\', 'C:\\foo'], 'foo'],
  ['dirname', ['C:\\foo\\bar\\baz\\asdf\\quux'], 'C:\\foo\\bar\\baz\\asdf'],
  ['dirname', ['C:\\'], 'C:\\'],
  ['dirname', ['C:foo'], 'C:'],
  ['dirname', ['\\\\server\\share'], '\\\\server\\share'],
  ['dirname', ['\\\\server\\share\\x'], '\\\\server\\share\\'],
  ['dirname', ['foo'], '.'],
  ['basename', ['C:\\foo.html', '.html'], 'foo'],
  ['basename', ['C:\\temp\\myfile.html'], 'myfile.html'],
  ['basename', ['C:foo'], 'foo'],
  ['basename', ['/a/b/'], 'b'],
  ['extname', ['C:\\a\\index.coffee.md'], '.md'],
  ['extname', ['.index'], ''],
  ['extname', ['C:\\a.b\\c'], ''],
  ['isAbsolute', ['//server'], true],
  ['isAbsolute', ['C:foo'], false],
  ['isAbsolute', ['C:/foo'], true],
  ['toNamespacedPath', ['C:\\x'], '\\\\?\\C:\\x'],
  ['toNamespacedPath', ['\\\\server\\share\\x'], '\\\\?\\UNC\\server\\share\\x'],
  ['format', [{ root: 'C:\\', dir: 'C:\\path\\dir', base: 'file.txt' }], 'C:\\path\\dir\\file.txt'],
];
for (const [fn, args, expected] of cases) {
  assert.strictEqual(w[fn](...args), expected, `${fn}(${JSON.stringify(args)})`);
}
assert.deepStrictEqual(w.parse('C:\\path\\dir\\file.txt'),
                       { root: 'C:\\', dir: 'C:\\path\\dir', base: 'file.txt', ext: '.txt', name: 'file' });
assert.deepStrictEqual(w.parse('\\\\server\\share\\x.y'),
                       { root: '\\\\server\\share\\', dir: '\\\\server\\share\\', base: 'x.y', ext: '.y',
                         name: 'x' });
assert.deepStrictEqual(w.parse('C:'), { root: 'C:', dir: 'C:', base: '', ext: '', name: '' });
// What is not absolute resolves against the working folder.
assert.strictEqual(w.resolve('x'), `${process.cwd().replaceAll('/', '\\')}\\x`);
assert.strictEqual(w.sep, '\\');
assert.strictEqual(w.delimiter, ';');
assert.strictEqual(w.posix, path);
assert.strictEqual(path.posix.win32, w);
assert.strictEqual(w.win32, w);
assert.throws(() => w.join('a', 5), { code: 'ERR_INVALID_ARG_TYPE' });
assert.throws(() => w.format(null), { code: 'ERR_INVALID_ARG_TYPE' });
console.log('ok');
