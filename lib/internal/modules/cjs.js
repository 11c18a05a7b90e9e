'use strict';

// The CommonJS loader: require(), module, exports, __filename and __dirname
// for user code, and the helpers the main scripts run programs with.
//
// How a request is resolved:
//  - a name that user code may load as a built-in module ("fs", "path",
//    "fs/promises") is that module, even when a package of the same name
//    is installed; fesk's internal ids are not built-ins for user code;
//  - "./x", "../x", ".", ".." and "/x" are paths, relative to the folder of
//    the requiring file;
//  - any other name is a package: "<folder>/node_modules/<name>" is tried
//    for the requiring file's folder and each folder above it, nearest
//    first (a folder that is itself named node_modules is skipped, as
//    there would be node_modules/node_modules);
//  - a path is tried as a file as given, then with ".js", then ".json",
//    then as a folder: the file its package.json names as "main" (tried
//    the same way, and as a folder with an index), else index.js, else
//    index.json. A request that ends with "/" is only tried as a folder.
//    ".cjs" files load when named in full; that extension is never guessed.
// A ".json" file is parsed as JSON; every other file is compiled as
// JavaScript, a "#!" first line left out. Files are cached by their real
// path (symbolic links resolved), so one file reached two ways runs once,
// unless --preserve-symlinks (--preserve-symlinks-main for the main module)
// asks for the path as found.
//
// Easy to get wrong: a module is in the cache before its code runs, so a
// cycle gets the exports as they are so far; a module whose code throws is
// taken out of the cache again, and a later require runs it afresh; the
// throw goes on untouched, so the report points at the user's line. Package
// descriptors are read once per run through the file-system binding's
// reader, and only parsed when they mention a key.

const { ArrayPrototypeIndexOf, ArrayPrototypeJoin, ArrayPrototypePop, ArrayPrototypePush,
        ArrayPrototypeSplice, GuardedMap, JSONParse, ObjectCreate, ObjectFreeze,
        ReflectApply, StringPrototypeCharCodeAt, StringPrototypeEndsWith,
        StringPrototypeIndexOf, StringPrototypeLastIndexOf, StringPrototypeSlice,
        StringPrototypeSplit, StringPrototypeStartsWith } = intrinsics;
const { callWithCleanup, compileFunction, readFile, runScript, writeStdout } =
  internalBinding('startup');
const fsBinding = internalBinding('fs');
const errors = require('internal/errors');
const { ERR_INVALID_ARG_TYPE, ERR_INVALID_ARG_VALUE, ERR_INVALID_PACKAGE_CONFIG } = errors.codes;
const { getOptionValue } = require('internal/options');

const wrapperParameters = ObjectFreeze(['exports', 'require', 'module', '__filename',
                                        '__dirname']);
const guessedExtensions = ['.js', '.json'];
const indexFiles = ['index.js', 'index.json'];
const cache = ObjectCreate(null);
const packageMains = new GuardedMap();
const builtinRequire = require;
let mainModule;

const kDirectory = 1;
const kFile = 0;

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

// The node_modules folders searched for a package required from `folder`,
// nearest first.
function nodeModulePaths(folder) {
  const paths = [];
  let current = folder;
  for (;;) {
    if (!StringPrototypeEndsWith(current, '/node_modules')) {
      ArrayPrototypePush(paths, current === '/' ? '/node_modules' : `${current}/node_modules`);
    }
    if (current === '/') return paths;
    current = dirname(current);
  }
}

function isPathRequest(request) {
  return StringPrototypeStartsWith(request, './') || StringPrototypeStartsWith(request, '../') ||
         StringPrototypeStartsWith(request, '/') || request === '.' || request === '..';
}

const isFile = (path) => fsBinding.pathKind(path) === kFile;

// The "main" entry of the package.json in `folder`, or undefined.
function packageMain(folder) {
  const descriptorPath = `${folder}/package.json`;
  if (packageMains.has(descriptorPath)) return packageMains.get(descriptorPath);
  const read = fsBinding.readPackageDescriptor(descriptorPath);
  let main;
  if (read.length === 2 && read[1]) {
    let parsed;
    try {
      parsed = JSONParse(read[0]);
    } catch (error) {
      throw new ERR_INVALID_PACKAGE_CONFIG(descriptorPath, error.message);
    }
    if (parsed !== null && typeof parsed === 'object' && typeof parsed.main === 'string' &&
        parsed.main !== '') {
      main = parsed.main;
    }
  }
  packageMains.set(descriptorPath, main);
  return main;
}

function tryExtensions(path) {
  for (let i = 0; i < guessedExtensions.length; i++) {
    if (isFile(path + guessedExtensions[i])) return path + guessedExtensions[i];
  }
  return undefined;
}

function tryIndex(folder) {
  for (let i = 0; i < indexFiles.length; i++) {
    const candidate = `${folder}/${indexFiles[i]}`;
    if (isFile(candidate)) return candidate;
  }
  return undefined;
}

function tryFolder(folder) {
  const main = packageMain(folder);
  if (main !== undefined) {
    const target = resolvePath(folder, main);
    const found = (isFile(target) ? target : undefined) ?? tryExtensions(target) ??
                  tryIndex(target);
    if (found !== undefined) return found;
  }
  return tryIndex(folder);
}

// The file that the absolute `path` names, or undefined.
function findFile(path, folderOnly) {
  if (!folderOnly) {
    const kind = fsBinding.pathKind(path);
    if (kind === kFile) return path;
    const withExtension = tryExtensions(path);
    if (withExtension !== undefined) return withExtension;
    if (kind !== kDirectory) return undefined;
  }
  return tryFolder(path);
}

function realPath(path) {
  const ctx = {};
  const real = fsBinding.realpath(path, 'utf8', undefined, ctx);
  return ctx.errno === undefined && ctx.error === undefined ? real : path;
}

// The filenames of `module` and the modules that required it, nearest
// first: what a "Cannot find module" error lists.
function requireStack(module) {
  const stack = [];
  for (let current = module; current?.filename; current = current.parent) {
    ArrayPrototypePush(stack, current.filename);
  }
  return stack;
}

// A built-in id, or the filename `request` names when required by
// `parent` (a module or anything with a filename).
function resolveFilename(request, parent, isMain = false) {
  if (isBuiltin(request)) return request;
  const folderOnly = StringPrototypeEndsWith(request, '/');
  const base = parent?.filename ? dirname(parent.filename) : process.cwd();
  let found;
  if (isPathRequest(request)) {
    found = findFile(resolvePath(base, request), folderOnly);
  } else {
    const paths = parent?.paths ?? nodeModulePaths(base);
    for (let i = 0; i < paths.length && found === undefined; i++) {
      found = findFile(resolvePath(paths[i], request), folderOnly);
    }
  }
  if (found === undefined) throw errors.moduleNotFound(request, requireStack(parent));
  const preserve = getOptionValue(isMain ? '--preserve-symlinks-main' : '--preserve-symlinks');
  return preserve ? found : realPath(found);
}

function validateRequest(request) {
  if (typeof request !== 'string') throw new ERR_INVALID_ARG_TYPE('id', 'string', request);
  if (request === '') throw new ERR_INVALID_ARG_VALUE('id', request, 'must be a non-empty string');
}

class Module {
  constructor(id, filename, parent) {
    this.id = id;
    this.filename = filename;
    this.path = dirname(filename);
    this.paths = nodeModulePaths(this.path);
    this.exports = {};
    this.loaded = false;
    this.parent = parent;
    this.children = [];
  }

  require(request) {
    validateRequest(request);
    return requireFrom(this, request);
  }
}

// A script's text without a byte-order mark and without a leading "#!"
// line (kept as an empty line, so that line numbers stay right).
function stripPreamble(source) {
  let text = StringPrototypeCharCodeAt(source, 0) === 0xFEFF ?
    StringPrototypeSlice(source, 1) : source;
  if (StringPrototypeCharCodeAt(text, 0) === 35 && StringPrototypeCharCodeAt(text, 1) === 33) {
    const end = StringPrototypeIndexOf(text, '\n');
    text = end === -1 ? '' : StringPrototypeSlice(text, end);
  }
  return text;
}

const isJson = (filename) => StringPrototypeEndsWith(filename, '.json');

function parseJson(filename, source) {
  try {
    return JSONParse(stripPreamble(source));
  } catch (error) {
    error.message = `${filename}: ${error.message}`;
    throw error;
  }
}

// The module function of a JavaScript file, compiled but not run; a syntax
// error is thrown.
function compileWrapper(filename, source) {
  return compileFunction(stripPreamble(source), filename, wrapperParameters);
}

// Checks the file as require() would load it, without running it.
function checkFile(filename, source) {
  if (isJson(filename)) parseJson(filename, source);
  else compileWrapper(filename, source);
}

function makeRequire(module) {
  const require = function require(request) {
    validateRequest(request);
    return requireFrom(module, request);
  };
  require.resolve = function resolve(request) {
    validateRequest(request);
    return resolveFilename(request, module);
  };
  require.cache = cache;
  require.main = mainModule;
  return require;
}

function run(module) {
  const source = readFile(module.filename);
  if (isJson(module.filename)) {
    module.exports = parseJson(module.filename, source);
    return;
  }
  const wrapper = compileWrapper(module.filename, source);
  ReflectApply(wrapper, module.exports, [module.exports, makeRequire(module), module,
                                         module.filename, module.path]);
}

// Runs the file of `module`, which is in the cache; takes it out again when
// it throws. The throw goes on from where it happened: a finally block here
// would rethrow it from the loader.
function load(module) {
  callWithCleanup(run, undefined, [module], () => {
    if (cache[module.filename] === module) delete cache[module.filename];
    const siblings = module.parent?.children;
    const index = siblings === undefined ? -1 : ArrayPrototypeIndexOf(siblings, module);
    if (index !== -1) ArrayPrototypeSplice(siblings, index, 1);
  });
  module.loaded = true;
}

const isBuiltin = (request) =>
  !isPathRequest(request) && builtinRequire.canBeRequiredByUsers(request);

function requireFrom(parent, request) {
  if (isBuiltin(request)) return builtinRequire(request);
  const filename = resolveFilename(request, parent);
  const cached = cache[filename];
  if (cached !== undefined) {
    if (parent?.children !== undefined && ArrayPrototypeIndexOf(parent.children, cached) === -1) {
      ArrayPrototypePush(parent.children, cached);
    }
    return cached.exports;
  }
  const module = new Module(filename, filename, parent instanceof Module ? parent : undefined);
  cache[filename] = module;
  if (parent?.children !== undefined) ArrayPrototypePush(parent.children, module);
  load(module);
  return module.exports;
}

// Runs the program's main module; `path` is absolute.
function runMain(path) {
  const filename = resolveFilename(path, undefined, true);
  const module = new Module('.', filename, undefined);
  mainModule = module;
  process.mainModule = module;
  cache[filename] = module;
  load(module);
  return module;
}

// Makes `name` (such as "[eval]") a module in the working directory and
// gives the global scope the names a module's code has: require, module,
// exports, __filename and __dirname. Text run in the global scope (-e,
// standard input, the interactive prompt) uses them.
function setupGlobalModule(name) {
  const module = new Module(name, `${process.cwd()}/${name}`, undefined);
  module.loaded = true;
  globalThis.module = module;
  globalThis.exports = module.exports;
  globalThis.require = makeRequire(module);
  globalThis.__filename = name;
  globalThis.__dirname = '.';
  return module;
}

// Runs `source` as a script of the global scope named `name`, as a module
// in the working directory; with `print`, writes its completion value as
// console.log would.
function evalScript(name, source, print) {
  setupGlobalModule(name);
  const result = runScript(stripPreamble(source), name);
  if (print) writeStdout(`${require('internal/util/inspect').format(result)}\n`);
}

module.exports = {
  Module, checkFile, evalScript, makeRequire, resolveFilename, resolvePath, runMain,
  setupGlobalModule, stripPreamble,
};
