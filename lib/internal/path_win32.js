'use strict';

// Windows paths as strings (path.win32), for programs that take apart or
// build paths of that system wherever they run: "\" and "/" both separate,
// a path may start with a drive ("C:", then a root "\" or not) or a UNC
// root ("\\server\share"), and results use "\". Drives compare without
// case. Nothing here touches a file system; resolve() takes what is not
// absolute as relative to process.cwd(), as it would for a POSIX path.
//
// Easy to get wrong: "C:foo" is relative to drive C's own directory, not
// absolute; a UNC root counts only with both its server and its share
// ("\\server" alone is a rooted path); join() must not make a UNC root of
// two joined parts that did not start as one ("\", "\x"); and relative()
// compares without case but answers in the case of `to`.

const { ArrayPrototypeJoin, ArrayPrototypePop, ArrayPrototypePush, StringPrototypeCharCodeAt,
        StringPrototypeEndsWith, StringPrototypeSlice, StringPrototypeToLowerCase } = intrinsics;
const { validateObject, validateString } = require('internal/validators');

const isSeparator = (code) => code === 0x2F || code === 0x5C;
const isDriveLetter = (code) => (code >= 0x41 && code <= 0x5A) || (code >= 0x61 && code <= 0x7A);
const charAt = StringPrototypeCharCodeAt;

// Whether `path` starts with "X:".
const hasDrive = (path) => path.length >= 2 && isDriveLetter(charAt(path, 0)) &&
  charAt(path, 1) === 0x3A;

// { rootEnd, device, absolute } of `path`: where its root ends, its drive
// or UNC root ("C:", "\\server\share"), and whether it is absolute.
function parseRoot(path) {
  const length = path.length;
  if (length === 0) return { rootEnd: 0, device: '', absolute: false };
  const first = charAt(path, 0);
  if (isSeparator(first)) {
    if (length > 1 && isSeparator(charAt(path, 1))) {
      const unc = uncRoot(path);
      if (unc !== undefined) return { rootEnd: unc.end, device: unc.device, absolute: true };
    }
    return { rootEnd: 1, device: '', absolute: true };
  }
  if (hasDrive(path)) {
    if (length > 2 && isSeparator(charAt(path, 2))) {
      return { rootEnd: 3, device: StringPrototypeSlice(path, 0, 2), absolute: true };
    }
    return { rootEnd: 2, device: StringPrototypeSlice(path, 0, 2), absolute: false };
  }
  return { rootEnd: 0, device: '', absolute: false };
}

// The UNC root at the start of `path` (which starts with two separators):
// { device: "\\server\share", end } with `end` after the share, or
// undefined when there is no server and share.
function uncRoot(path) {
  const length = path.length;
  let j = 2;
  let last = j;
  while (j < length && !isSeparator(charAt(path, j))) j++;
  if (j >= length || j === last) return undefined;
  const server = StringPrototypeSlice(path, last, j);
  last = j;
  while (j < length && isSeparator(charAt(path, j))) j++;
  if (j >= length || j === last) return undefined;
  last = j;
  while (j < length && !isSeparator(charAt(path, j))) j++;
  return { device: `\\\\${server}\\${StringPrototypeSlice(path, last, j)}`, end: j };
}

// The parts of `path` without "." and resolved "..", joined by "\"; ".."
// that climbs above the start stays when `aboveRoot`.
function normalizeParts(path, aboveRoot) {
  const parts = [];
  let start = 0;
  for (let i = 0; i <= path.length; i++) {
    if (i < path.length && !isSeparator(charAt(path, i))) continue;
    const part = StringPrototypeSlice(path, start, i);
    start = i + 1;
    if (part === '' || part === '.') continue;
    if (part === '..') {
      if (parts.length > 0 && parts[parts.length - 1] !== '..') ArrayPrototypePop(parts);
      else if (aboveRoot) ArrayPrototypePush(parts, '..');
    } else {
      ArrayPrototypePush(parts, part);
    }
  }
  return ArrayPrototypeJoin(parts, '\\');
}

function isAbsolute(path) {
  validateString(path, 'path');
  if (path.length === 0) return false;
  return isSeparator(charAt(path, 0)) ||
    (path.length > 2 && hasDrive(path) && isSeparator(charAt(path, 2)));
}

function normalize(path) {
  validateString(path, 'path');
  if (path.length === 0) return '.';
  const { rootEnd, device, absolute } = parseRoot(path);
  let tail = rootEnd < path.length ?
    normalizeParts(StringPrototypeSlice(path, rootEnd), !absolute) : '';
  if (tail.length === 0 && !absolute) tail = '.';
  if (tail.length > 0 && isSeparator(charAt(path, path.length - 1))) tail += '\\';
  if (device === '') return absolute ? `\\${tail}` : tail;
  return absolute ? `${device}\\${tail}` : `${device}${tail}`;
}

function join() {
  let joined;
  let firstPart;
  for (let i = 0; i < arguments.length; i++) {
    const path = arguments[i];
    validateString(path, 'path');
    if (path.length === 0) continue;
    if (joined === undefined) joined = firstPart = path;
    else joined += `\\${path}`;
  }
  if (joined === undefined) return '.';
  // Separators at the start make a UNC root only when the first part began
  // with one ("\\server"), not when "\" and "\x" were joined.
  let leading = 0;
  let keep = false;
  if (isSeparator(charAt(firstPart, 0))) {
    leading = 1;
    if (firstPart.length > 1 && isSeparator(charAt(firstPart, 1))) {
      leading = 2;
      keep = firstPart.length > 2 && !isSeparator(charAt(firstPart, 2));
    }
  }
  if (!keep) {
    while (leading < joined.length && isSeparator(charAt(joined, leading))) leading++;
    if (leading >= 2) joined = `\\${StringPrototypeSlice(joined, leading)}`;
  }
  return normalize(joined);
}

function resolve(...paths) {
  let resolvedDevice = '';
  let resolvedTail = '';
  let resolvedAbsolute = false;
  for (let i = paths.length - 1; i >= -1; i--) {
    let path;
    if (i >= 0) {
      path = paths[i];
      validateString(path, `paths[${i}]`);
      if (path.length === 0) continue;
    } else {
      // The current directory, unless it is on another drive than the one
      // found: then that drive's root.
      path = process.cwd();
      if (resolvedDevice.length > 0 &&
          StringPrototypeToLowerCase(StringPrototypeSlice(path, 0, 2)) !==
            StringPrototypeToLowerCase(resolvedDevice) && charAt(path, 2) === 0x5C) {
        path = `${resolvedDevice}\\`;
      }
    }
    const { rootEnd, device, absolute } = parseRoot(path);
    if (device.length > 0) {
      if (resolvedDevice.length === 0) {
        resolvedDevice = device;
      } else if (StringPrototypeToLowerCase(device) !== StringPrototypeToLowerCase(resolvedDevice)) {
        continue;  // a path on another drive
      }
    }
    if (resolvedAbsolute) {
      if (resolvedDevice.length > 0) break;
    } else {
      resolvedTail = `${StringPrototypeSlice(path, rootEnd)}\\${resolvedTail}`;
      resolvedAbsolute = absolute;
      if (absolute && resolvedDevice.length > 0) break;
    }
  }
  resolvedTail = normalizeParts(resolvedTail, !resolvedAbsolute);
  return resolvedAbsolute ? `${resolvedDevice}\\${resolvedTail}` :
    `${resolvedDevice}${resolvedTail}` || '.';
}

// The offsets of `path` (resolved) without its leading and trailing "\".
function trimmed(path) {
  let start = 0;
  while (start < path.length && charAt(path, start) === 0x5C) start++;
  let end = path.length;
  while (end - 1 > start && charAt(path, end - 1) === 0x5C) end--;
  return [start, end];
}

function relative(from, to) {
  validateString(from, 'from');
  validateString(to, 'to');
  if (from === to) return '';
  const fromOriginal = resolve(from);
  const toOriginal = resolve(to);
  if (fromOriginal === toOriginal) return '';
  from = StringPrototypeToLowerCase(fromOriginal);
  to = StringPrototypeToLowerCase(toOriginal);
  if (from === to) return '';
  const { 0: fromStart, 1: fromEnd } = trimmed(from);
  let { 0: toStart, 1: toEnd } = trimmed(to);
  const fromLength = fromEnd - fromStart;
  const toLength = toEnd - toStart;
  const length = fromLength < toLength ? fromLength : toLength;
  let lastCommonSeparator = -1;
  let i = 0;
  for (; i < length; i++) {
    const code = charAt(from, fromStart + i);
    if (code !== charAt(to, toStart + i)) break;
    if (code === 0x5C) lastCommonSeparator = i;
  }
  if (i !== length) {
    // Another drive or UNC root: nothing in common.
    if (lastCommonSeparator === -1) return toOriginal;
  } else {
    if (toLength > length) {
      if (charAt(to, toStart + i) === 0x5C) return StringPrototypeSlice(toOriginal, toStart + i + 1);
      if (i === 2) return StringPrototypeSlice(toOriginal, toStart + i);  // "C:" then the rest
    }
    if (fromLength > length) {
      if (charAt(from, fromStart + i) === 0x5C) lastCommonSeparator = i;
      else if (i === 2) lastCommonSeparator = 3;
    }
    if (lastCommonSeparator === -1) lastCommonSeparator = 0;
  }
  let out = '';
  for (i = fromStart + lastCommonSeparator + 1; i <= fromEnd; i++) {
    if (i === fromEnd || charAt(from, i) === 0x5C) out += out.length === 0 ? '..' : '\\..';
  }
  toStart += lastCommonSeparator;
  if (out.length > 0) return `${out}${StringPrototypeSlice(toOriginal, toStart, toEnd)}`;
  if (charAt(toOriginal, toStart) === 0x5C) toStart++;
  return StringPrototypeSlice(toOriginal, toStart, toEnd);
}

// Where the part of `path` after its root starts (its drive, "\" root or
// UNC root with the separator after it), for dirname, basename and parse.
function partsStart(path) {
  const length = path.length;
  const first = charAt(path, 0);
  if (isSeparator(first)) {
    if (length > 1 && isSeparator(charAt(path, 1))) {
      const unc = uncRoot(path);
      if (unc !== undefined) return unc.end === length ? length : unc.end + 1;
    }
    return 1;
  }
  if (hasDrive(path)) return length > 2 && isSeparator(charAt(path, 2)) ? 3 : 2;
  return 0;
}

function dirname(path) {
  validateString(path, 'path');
  const length = path.length;
  if (length === 0) return '.';
  if (length === 1) return isSeparator(charAt(path, 0)) ? path : '.';
  const rootEnd = partsStart(path);
  if (rootEnd === length && rootEnd > 3) return path;  // a UNC root alone
  let end = -1;
  let matchedSlash = true;
  for (let i = length - 1; i >= rootEnd; i--) {
    if (isSeparator(charAt(path, i))) {
      if (!matchedSlash) {
        end = i;
        break;
      }
    } else {
      matchedSlash = false;
    }
  }
  if (end === -1) {
    if (rootEnd === 0) return '.';
    end = rootEnd;
  }
  return StringPrototypeSlice(path, 0, end);
}

// [start, end] of the last part of `path` after `from`, trailing
// separators left out.
function lastPart(path, from) {
  let end = path.length;
  while (end > from && isSeparator(charAt(path, end - 1))) end--;
  let start = end;
  while (start > from && !isSeparator(charAt(path, start - 1))) start--;
  return [start, end];
}

function basename(path, suffix) {
  validateString(path, 'path');
  if (suffix !== undefined) validateString(suffix, 'suffix');
  const { 0: start, 1: end } = lastPart(path, hasDrive(path) ? 2 : 0);
  let base = StringPrototypeSlice(path, start, end);
  if (suffix !== undefined && suffix !== base && StringPrototypeEndsWith(base, suffix)) {
    base = StringPrototypeSlice(base, 0, base.length - suffix.length);
  }
  return base;
}

// The offset of the extension's dot in `base`, or -1: a leading dot, or
// ".." alone, starts none.
function extensionDot(base) {
  let dot = -1;
  for (let i = base.length - 1; i > 0; i--) {
    if (charAt(base, i) === 0x2E) {
      dot = i;
      break;
    }
  }
  return base === '..' ? -1 : dot;
}

function extname(path) {
  validateString(path, 'path');
  const { 0: start, 1: end } = lastPart(path, hasDrive(path) ? 2 : 0);
  const base = StringPrototypeSlice(path, start, end);
  const dot = extensionDot(base);
  return dot === -1 ? '' : StringPrototypeSlice(base, dot);
}

function parse(path) {
  validateString(path, 'path');
  const result = { root: '', dir: '', base: '', ext: '', name: '' };
  if (path.length === 0) return result;
  const rootEnd = partsStart(path);
  result.root = StringPrototypeSlice(path, 0, rootEnd);
  if (rootEnd === path.length) {
    result.dir = result.root;
    return result;
  }
  const { 0: start, 1: end } = lastPart(path, rootEnd);
  const base = StringPrototypeSlice(path, start, end);
  const dot = extensionDot(base);
  result.base = base;
  result.name = dot === -1 ? base : StringPrototypeSlice(base, 0, dot);
  result.ext = dot === -1 ? '' : StringPrototypeSlice(base, dot);
  result.dir = start > rootEnd ? StringPrototypeSlice(path, 0, start - 1) : result.root;
  return result;
}

function format(pathObject) {
  validateObject(pathObject, 'pathObject');
  const dir = pathObject.dir || pathObject.root;
  const base = pathObject.base || `${pathObject.name || ''}${pathObject.ext || ''}`;
  if (!dir) return base;
  return dir === pathObject.root ? `${dir}${base}` : `${dir}\\${base}`;
}

// The long-path form of an absolute path ("\\?\C:\x", "\\?\UNC\server\x").
function toNamespacedPath(path) {
  if (typeof path !== 'string' || path.length === 0) return path;
  const resolved = resolve(path);
  if (resolved.length <= 2) return path;
  if (charAt(resolved, 0) === 0x5C) {
    if (charAt(resolved, 1) === 0x5C) {
      const code = charAt(resolved, 2);
      if (code !== 0x3F && code !== 0x2E) return `\\\\?\\UNC\\${StringPrototypeSlice(resolved, 2)}`;
    }
  } else if (hasDrive(resolved) && charAt(resolved, 2) === 0x5C) {
    return `\\\\?\\${resolved}`;
  }
  return path;
}

module.exports = {
  basename, delimiter: ';', dirname, extname, format, isAbsolute, join, normalize, parse,
  relative, resolve, sep: '\\', toNamespacedPath,
};
