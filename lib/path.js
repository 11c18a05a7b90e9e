'use strict';

// POSIX paths: joining, resolving and taking apart file names as strings,
// without touching the file system. path.posix is this same object;
// path.win32 does the same for Windows paths (internal/path_win32), loaded
// when first read.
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

const { ArrayPrototypeJoin, ArrayPrototypePush, ObjectDefineProperty, ReflectApply,
        StringPrototypeCharCodeAt,
        StringPrototypeEndsWith, StringPrototypeLastIndexOf, StringPrototypeSlice,
        StringPrototypeSplit, StringPrototypeStartsWith } = intrinsics;
const { validateObject, validateString } = require('internal/validators');
const binding = internalBinding('path');

const kSlash = 47;

// join, normalize and resolve go to the path binding, which reads the
// characters natively (script code pays tens of instructions per character)
// and gives a path that is already normal back as the very string.

function isAbsolute(path) {
  validateString(path, 'path');
  return path.length > 0 && StringPrototypeCharCodeAt(path, 0) === kSlash;
}

function normalize(path) {
  validateString(path, 'path');
  if (path.length === 0) return '.';
  return binding.join(path);
}

// Every join goes to the binding, which reads the characters natively and
// makes the normal result in one piece, kept in the engine's small string
// cells where it fits. Up to four paths are read from `arguments` and handed
// over by count: a rest array is an allocation per call here (the compiler
// does not replace it), and spreading would run the array iterator, which
// user code may have replaced. More than four go over by an apply.
function join() {
  const count = arguments.length;
  switch (count) {
    case 0: return '.';
    case 1: {
      const a = arguments[0];
      validateString(a, 'path');
      return binding.join(a);
    }
    case 2: {
      const a = arguments[0], b = arguments[1];
      validateString(a, 'path');
      validateString(b, 'path');
      return binding.join(a, b);
    }
    case 3: {
      const a = arguments[0], b = arguments[1], c = arguments[2];
      validateString(a, 'path');
      validateString(b, 'path');
      validateString(c, 'path');
      return binding.join(a, b, c);
    }
    case 4: {
      const a = arguments[0], b = arguments[1], c = arguments[2], d = arguments[3];
      validateString(a, 'path');
      validateString(b, 'path');
      validateString(c, 'path');
      validateString(d, 'path');
      return binding.join(a, b, c, d);
    }
  }
  const paths = [];
  for (let i = 0; i < count; i++) {
    const path = arguments[i];
    validateString(path, 'path');
    ArrayPrototypePush(paths, path);
  }
  return ReflectApply(binding.join, binding, paths);
}

// resolve joins, through the same binding, the paths from the last absolute
// one (or the current directory and all of them), and drops the trailing
// slash of the result.
function resolve(...paths) {
  let first = paths.length;
  let absolute = false;
  for (let i = paths.length - 1; i >= 0 && !absolute; i--) {
    const path = paths[i];
    validateString(path, `paths[${i}]`);
    first = i;
    absolute = path.length > 0 && path[0] === '/';
  }
  const parts = [];
  let count = 0;
  if (!absolute) parts[count++] = process.cwd();
  for (let i = first; i < paths.length; i++) parts[count++] = paths[i];
  const result = ReflectApply(binding.join, binding, parts);
  const last = result.length - 1;
  return last > 0 && result[last] === '/' ? StringPrototypeSlice(result, 0, last) : result;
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
  while (end > 1 && path[end - 1] === '/') end--;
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

let win32;
ObjectDefineProperty(posix, 'win32', {
  __proto__: null,
  enumerable: true,
  configurable: true,
  get() {
    if (win32 === undefined) {
      win32 = require('internal/path_win32');
      win32.win32 = win32;
      win32.posix = posix;
    }
    ObjectDefineProperty(posix, 'win32', { __proto__: null, value: win32, writable: true,
                                           enumerable: true, configurable: true });
    return win32;
  },
  set(value) {
    ObjectDefineProperty(posix, 'win32', { __proto__: null, value, writable: true,
                                           enumerable: true, configurable: true });
  },
});

module.exports = posix;
