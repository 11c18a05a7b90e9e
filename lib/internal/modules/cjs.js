'use strict';

// A small CommonJS loader: require() of files by a path relative to the
// requiring module ("./x", "../x") or absolute, of JSON files, and of the
// built-in modules that user code may load. A path is tried as given, then
// with ".js" and ".json", then as a folder with "index.js"; package folders
// ("x" on its own) are not searched. Each file is loaded once and cached by
// its path; a module that throws stays cached with what it exported so far
// (no handler catches the throw on its way out, so the report shows where
// it was thrown).

const { ArrayPrototypeJoin, ArrayPrototypePop, ArrayPrototypePush, JSONParse, ObjectCreate,
        ReflectApply, StringPrototypeCharCodeAt, StringPrototypeIndexOf,
        StringPrototypeLastIndexOf, StringPrototypeSlice, StringPrototypeSplit,
        StringPrototypeStartsWith } = intrinsics;
const { compileFunction, readFile } = internalBinding('startup');
const errors = require('internal/errors');

const wrapperParameters = ['exports', 'require', 'module', '__filename', '__dirname'];
const cache = ObjectCreate(null);
const builtinRequire = require;

function dirname(path) {
  const slash = StringPrototypeLastIndexOf(path, '/');
  return slash <= 0 ? '/' : StringPrototypeSlice(path, 0, slash);
}

// `request` resolved against the folder `base`, without "." or ".." parts.
function resolvePath(base, request) {
  const joined = StringPrototypeStartsWith(request, '/') ? request : `${base}/${request}`;
  const parts = [];
  const pieces = StringPrototypeSplit(joined, '/');
  for (let i = 0; i < pieces.length; i++) {
    const piece = pieces[i];
    if (piece === '' || piece === '.') continue;
    if (piece === '..') ArrayPrototypePop(parts);
    else ArrayPrototypePush(parts, piece);
  }
  return `/${ArrayPrototypeJoin(parts, '/')}`;
}

// The text of `filename`, or undefined when there is no such file.
function tryRead(filename) {
  try {
    return readFile(filename);
  } catch (error) {
    if (error.code === 'ENOENT' || error.code === 'EISDIR' || error.code === 'ENOTDIR') {
      return undefined;
    }
    throw error;
  }
}

function findFile(request, base) {
  const path = resolvePath(base, request);
  const candidates = [path, `${path}.js`, `${path}.json`, `${path}/index.js`];
  for (let i = 0; i < candidates.length; i++) {
    if (cache[candidates[i]] !== undefined) return { filename: candidates[i] };
    const source = tryRead(candidates[i]);
    if (source !== undefined) return { filename: candidates[i], source };
  }
  throw errors.moduleNotFound(request);
}

function isPathRequest(request) {
  return StringPrototypeStartsWith(request, './') || StringPrototypeStartsWith(request, '../') ||
         StringPrototypeStartsWith(request, '/') || request === '.' || request === '..';
}

// A script's text without a leading "#!" line (kept as an empty line).
function stripShebang(source) {
  if (StringPrototypeCharCodeAt(source, 0) !== 35 || StringPrototypeCharCodeAt(source, 1) !== 33) {
    return source;
  }
  const end = StringPrototypeIndexOf(source, '\n');
  return end === -1 ? '' : StringPrototypeSlice(source, end);
}

function makeRequire(module) {
  function require(request) {
    if (typeof request !== 'string') throw errors.invalidArgType('id', 'a string', request);
    if (!isPathRequest(request)) {
      if (builtinRequire.canBeRequiredByUsers(request)) return builtinRequire(request);
      throw errors.moduleNotFound(request);
    }
    return load(request, dirname(module.filename)).exports;
  }
  require.cache = cache;
  return require;
}

function compile(module, source) {
  if (StringPrototypeSlice(module.filename, -5) === '.json') {
    try {
      module.exports = JSONParse(source);
    } catch (error) {
      error.message = `${module.filename}: ${error.message}`;
      throw error;
    }
    return;
  }
  const wrapper = compileFunction(stripShebang(source), module.filename, wrapperParameters);
  ReflectApply(wrapper, module.exports, [module.exports, makeRequire(module), module,
                                         module.filename, dirname(module.filename)]);
}

function load(request, base) {
  const { filename, source } = findFile(request, base);
  const cached = cache[filename];
  if (cached !== undefined) return cached;
  const module = { id: filename, filename, exports: {}, loaded: false };
  cache[filename] = module;
  compile(module, source);
  module.loaded = true;
  return module;
}

// Loads the program's main module; `path` is absolute.
function runMain(path) {
  const module = load(path, '/');
  process.mainModule = module;
  return module;
}

// Runs `source` as a module named `name` in the folder `directory` (what
// standard input is run as).
function runSource(name, directory, source) {
  const module = { id: name, filename: `${directory}/${name}`, exports: {}, loaded: false };
  compile(module, source);
  module.loaded = true;
  return module;
}

module.exports = { makeRequire, resolvePath, runMain, runSource };
