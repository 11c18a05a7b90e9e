'use strict';
// join and normalize against a plain reference (split on "/", apply "." and
// "..") over every text of up to seven characters made of "a", "." and "/",
// and over pairs and runs of shorter ones: the native road decides by
// itself whether a join needs normalising, and no text may slip past it.
const assert = require('assert');
const path = require('path');

function reference(text) {
  if (text === '') return '.';
  const absolute = text[0] === '/';
  const trailing = text[text.length - 1] === '/';
  const kept = [];
  for (const segment of text.split('/')) {
    if (segment === '' || segment === '.') continue;
    if (segment === '..') {
      if (kept.length > 0 && kept[kept.length - 1] !== '..') kept.pop();
      else if (!absolute) kept.push('..');
      continue;
    }
    kept.push(segment);
  }
  if (kept.length === 0) return absolute ? '/' : trailing ? './' : '.';
  return `${absolute ? '/' : ''}${kept.join('/')}${trailing ? '/' : ''}`;
}

function texts(maxLength) {
  const all = [''];
  for (let start = 0; start < all.length; start++) {
    if (all[start].length === maxLength) continue;
    for (const c of ['a', '.', '/']) all.push(all[start] + c);
  }
  return all;
}

const joinedReference = (...parts) => reference(parts.filter((p) => p !== '').join('/'));

for (const text of texts(7)) {
  assert.strictEqual(path.normalize(text), reference(text), `normalize(${text})`);
  assert.strictEqual(path.join(text), reference(text), `join(${text})`);
}
// The same texts where they cross the 16-unit blocks that the binding
// reads at once, and its 64-unit limit for that, after a prefix that is
// already normal.
for (const prefix of ['/x', 'x'.repeat(12), `/${'x'.repeat(28)}`, 'x'.repeat(44), 'x'.repeat(60)]) {
  for (const text of texts(5)) {
    assert.strictEqual(path.join(prefix, text), joinedReference(prefix, text),
                       `join(${prefix}, ${text})`);
    assert.strictEqual(path.join(prefix + text), reference(prefix + text), `join(${prefix}${text})`);
  }
}
const short = texts(3);
for (const a of short) {
  for (const b of short) {
    assert.strictEqual(path.join(a, b), joinedReference(a, b), `join(${a}, ${b})`);
  }
}
// Runs of arguments (the binding takes up to four directly, more by apply),
// with names whose dots do not make them "." or "..", and results longer
// than the engine keeps inside a string cell (or a few cells), in Latin-1
// and in two-byte text.
const names = ['a.b', '.hidden', '...', '..a', 'a..', '.', '..', '', '/', 'x//', '/.', '/..',
               'long-directory-name', 'another.long.file.name.txt', 'Latin-1 \u00e9t\u00e9',
               '\u03c4\u03cc\u03c0\u03bf\u03c2', 'x'.repeat(100)];
for (let i = 0; i < names.length; i++) {
  for (let count = 1; count <= 6; count++) {
    const parts = [];
    for (let k = 0; k < count; k++) parts.push(names[(i + k * 5) % names.length]);
    assert.strictEqual(path.join(...parts), joinedReference(...parts), `join(${parts})`);
    parts[0] = `/${parts[0]}`;
    assert.strictEqual(path.join(...parts), joinedReference(...parts), `join(${parts})`);
  }
}
// A path that is already normal comes back as the very text given.
const given = '/already/normal/path/with.some/names...';
assert.strictEqual(path.join(given), given);
assert.strictEqual(path.join('', given, ''), given);
