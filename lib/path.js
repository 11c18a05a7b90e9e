'use strict';

// POSIX paths: joining, resolving and taking apart file names as strings,
// without touching the file system. path.posix is this same object; there
// is no Windows flavour.
//
// normalize keeps what a path means: "." parts go, ".." removes the part
// before it (but never climbs above the root of an absolute path, and stays
// at the front of a relative one), repeated slashes become one, and a
// trailing slash stays. An empty result is "." for a relative path.
// resolve works from the right until a path is absolute, then falls back to
// the current directory; its result has no trailing slash (but "/" stays).
// A leading dot does not start an extension: extname('.profile') is ''.
// dirname keeps the slashes before the last part as they are
// (dirname('/a//b') is '/a/'): it takes the path apart, normalize cleans it.

const { ArrayPrototypeJoin, ArrayPrototypePush, RegExpPrototypeExec,
        StringPrototypeCharCodeAt,
        StringPrototypeEndsWith, StringPrototypeLastIndexOf, StringPrototypeSlice,
        StringPrototypeSplit, StringPrototypeStartsWith } = intrinsics;
const { validateObject, validateString } = require('internal/validators');

const kSlash = 47;

// The parts of `path` with "." and ".." applied; ".." parts that cannot be
// applied stay when `relative` is set.
function normalizeParts(path, relative) {
  // `parts` is this function's own array, grown and cut through its length.
  const parts = [];
  let count = 0;
  const split = StringPrototypeSplit(path, '/');
  for (let i = 0; i < split.length; i++) {
    const part = split[i];
    if (part === '' || part === '.') continue;
    if (part === '..') {
      if (count > 0 && parts[count - 1] !== '..') parts.length = --count;
      else if (relative) parts[count++] = '..';
      continue;
    }
    parts[count++] = part;
  }
  return ArrayPrototypeJoin(parts, '/');
}

// Whether `path` has anything normalize changes: two slashes in a row, or a
// "." or ".." part. Most paths have none, and normalize then returns them as
// they are, with one search instead of a split and a join.
const kNeedsNormalizing = /\/\/|(?:^|\/)\.\.?(?:\/|$)/;
const needsNormalizing = (path) => RegExpPrototypeExec(kNeedsNormalizing, path) !== null;

function isAbsolute(path) {
  validateString(path, 'path');
  return path.length > 0 && StringPrototypeCharCodeAt(path, 0) === kSlash;
}

function normalize(path) {
  validateString(path, 'path');
  if (path.length === 0) return '.';
  if (!needsNormalizing(path)) return path;
  const absolute = StringPrototypeCharCodeAt(path, 0) === kSlash;
  const trailing = StringPrototypeCharCodeAt(path, path.length - 1) === kSlash;
  let result = normalizeParts(path, !absolute);
  if (result.length === 0) {
    if (absolute) return '/';
    return trailing ? './' : '.';
  }
  if (trailing) result += '/';
  return absolute ? `/${result}` : result;
}

function join(...paths) {
  let joined = '';
  for (let i = 0; i < paths.length; i++) {
    const path = paths[i];
    validateString(path, 'path');
    if (path.length === 0) continue;
    joined = joined.length === 0 ? path : `${joined}/${path}`;
  }
  return joined.length === 0 ? '.' : normalize(joined);
}

function resolve(...paths) {
  let resolved = '';
  let absolute = false;
  for (let i = paths.length - 1; i >= -1 && !absolute; i--) {
    const path = i >= 0 ? paths[i] : process.cwd();
    validateString(path, `paths[${i}]`);
    if (path.length === 0) continue;
    resolved = `${path}/${resolved}`;
    absolute = StringPrototypeCharCodeAt(path, 0) === kSlash;
  }
  const result = normalizeParts(resolved, !absolute);
  if (absolute) return `/${result}`;
  return result.length > 0 ? result : '.';
}

function relative(from, to) {
  validateString(from, 'from');
  validateString(to, 'to');
  if (from === to) return '';
  const fromParts = StringPrototypeSplit(StringPrototypeSlice(resolve(from), 1), '/');
  const toParts = StringPrototypeSplit(StringPrototypeSlice(resolve(to), 1), '/');
  // "/" splits into one empty part; it has no parts at all.
  if (fromParts[0] === '') fromParts.length = 0;
  if (toParts[0] === '') toParts.length = 0;
  let common = 0;
  while (common < fromParts.length && common < toParts.length &&
         fromParts[common] === toParts[common]) {
    common++;
  }
  const parts = [];
  for (let i = common; i < fromParts.length; i++) ArrayPrototypePush(parts, '..');
  for (let i = common; i < toParts.length; i++) ArrayPrototypePush(parts, toParts[i]);
  return ArrayPrototypeJoin(parts, '/');
}

// The end of `path` without trailing slashes (at least 1 for "/...").
function trimmedEnd(path) {
  let end = path.length;
  while (end > 1 && StringPrototypeCharCodeAt(path, end - 1) === kSlash) end--;
  return end;
}

// Everything before the last part; the slashes between them stay, except
// that none means "/" and "//" keeps its two.
function dirname(path) {
  validateString(path, 'path');
  if (path.length === 0) return '.';
  const slash = StringPrototypeLastIndexOf(StringPrototypeSlice(path, 0, trimmedEnd(path)), '/');
  if (slash <= 0) return slash === 0 ? '/' : '.';
  return slash === 1 && StringPrototypeCharCodeAt(path, 0) === kSlash ? '//' :
    StringPrototypeSlice(path, 0, slash);
}

function basename(path, suffix) {
  validateString(path, 'path');
  if (suffix !== undefined) validateString(suffix, 'suffix');
  const end = trimmedEnd(path);
  if (end === 1 && StringPrototypeCharCodeAt(path, 0) === kSlash) return '';
  const trimmed = StringPrototypeSlice(path, 0, end);
  let base = StringPrototypeSlice(trimmed, StringPrototypeLastIndexOf(trimmed, '/') + 1);
  if (suffix !== undefined && suffix !== base && StringPrototypeEndsWith(base, suffix)) {
    base = StringPrototypeSlice(base, 0, base.length - suffix.length);
  }
  return base;
}

function extname(path) {
  const base = basename(path);
  const dot = StringPrototypeLastIndexOf(base, '.');
  if (dot <= 0 || base === '..') return '';
  return StringPrototypeSlice(base, dot);
}

function parse(path) {
  validateString(path, 'path');
  const root = path.length > 0 && StringPrototypeCharCodeAt(path, 0) === kSlash ? '/' : '';
  if (path.length === 0 || path === root) return { root, dir: root, base: '', ext: '', name: '' };
  const base = basename(path);
  const ext = extname(path);
  let dir = dirname(path);
  if (dir === '.' && !StringPrototypeStartsWith(path, './')) dir = '';
  return { root, dir, base, ext, name: StringPrototypeSlice(base, 0, base.length - ext.length) };
}

function format(pathObject) {
  validateObject(pathObject, 'pathObject');
  const dir = pathObject.dir || pathObject.root;
  const base = pathObject.base || `${pathObject.name || ''}${pathObject.ext || ''}`;
  if (!dir) return base;
  return dir === pathObject.root ? `${dir}${base}` : `${dir}/${base}`;
}

function toNamespacedPath(path) {
  return path;
}

const posix = {
  basename,
  delimiter: ':',
  dirname,
  extname,
  format,
  isAbsolute,
  join,
  normalize,
  parse,
  relative,
  resolve,
  sep: '/',
  toNamespacedPath,
  posix: null,
};
posix.posix = posix;

module.exports = posix;
