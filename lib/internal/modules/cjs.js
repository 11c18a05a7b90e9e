'use strict';

// The CommonJS loader: require(), module, exports, __filename and __dirname
// for user code, and the helpers the main scripts run programs with.
//
// How a request is resolved:
//  - a name that user code may load as a built-in module ("fs", "path",
//    "fs/promises") is that module, even when a package of the same name
//    is installed; fesk's internal ids are not built-ins for user code;
//    "fesk:" before the name ("fesk:fs") names only the built-in, and
//    fails with ERR_UNKNOWN_BUILTIN_MODULE when there is none;
//  - "./x", "../x", ".", ".." and "/x" are paths, relative to the folder of
//    the requiring file;
//  - any other name is a package: "<folder>/fesk_modules/<name>" is tried
//    for the requiring file's folder and each folder above it, nearest
//    first (a folder that is itself named fesk_modules is skipped, as
//    there would be fesk_modules/fesk_modules). A package whose
//    package.json has "exports" is entered only through them: the
//    subpath ("." for the package itself) picks an entry, exactly or by a
//    "*" pattern, and conditions pick among targets ("require",
//    "default" and those of --conditions); a subpath they do not list is
//    ERR_PACKAGE_PATH_NOT_EXPORTED. A target is a file inside the package,
//    never guessed at;
//  - "#name" is looked up in the "imports" of the package.json that holds
//    the requiring file (the nearest one above it), with the same rules;
//    its targets may also name another package or a built-in module;
//  - a path is tried as a file as given, then with ".js", then ".json",
//    then as a folder: the file its package.json names as "main" (tried
//    the same way, and as a folder with an index), else index.js, else
//    index.json. A request that ends with "/" is only tried as a folder.
//    ".cjs" files load when named in full; that extension is never guessed.
// A ".json" file is parsed as JSON; a ".addon" file is a native add-on,
// opened as process.dlopen opens one (never guessed as an extension, but a
// package's "main" may name one); every other file is compiled as
// JavaScript, a "#!" first line left out. An ES module (a ".mjs" file, a
// ".js" file under a package.json whose "type" is "module", or
// import/export syntax) cannot be loaded this way: ERR_REQUIRE_ESM says so
// in place of the engine's bare syntax error. Files are cached by their real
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

const { ArrayIsArray, ArrayPrototypeConcat, ArrayPrototypeIncludes, ArrayPrototypeIndexOf,
        ArrayPrototypeJoin, ArrayPrototypePop, ArrayPrototypePush, ArrayPrototypeSplice, GuardedMap, GuardedWeakMap,
        JSONParse,
        ObjectCreate, ObjectFreeze, ObjectKeys, ObjectPrototypeHasOwnProperty, ReflectApply,
        RegExpPrototypeTest, StringPrototypeCharCodeAt, StringPrototypeEndsWith,
        StringPrototypeIncludes, StringPrototypeIndexOf, StringPrototypeLastIndexOf,
        StringPrototypeReplaceAll, StringPrototypeSlice, StringPrototypeSplit, StringPrototypeStartsWith, SyntaxError } = intrinsics;
const { callWithCleanup, readFile, writeStdout } = internalBinding('startup');
const { CompiledScript, compileFunction } = internalBinding('script_contexts');
const fsBinding = internalBinding('fs');
const processMethods = internalBinding('process_methods');
const errors = require('internal/errors');
const { ERR_INVALID_ARG_TYPE, ERR_INVALID_ARG_VALUE, ERR_INVALID_PACKAGE_CONFIG,
        ERR_INVALID_PACKAGE_TARGET, ERR_PACKAGE_IMPORT_NOT_DEFINED, ERR_PACKAGE_PATH_NOT_EXPORTED,
        ERR_REQUIRE_ESM, ERR_UNKNOWN_BUILTIN_MODULE } = errors.codes;
const { getOptionValue } = require('internal/options');

const wrapperParameters = ObjectFreeze(['exports', 'require', 'module', '__filename',
                                        '__dirname']);
const guessedExtensions = ['.js', '.json'];
const indexFiles = ['index.js', 'index.json'];
const cache = ObjectCreate(null);
// import() from a module's code names the compilation's key; the key lives
// as long as the module function and leads to the file name.
const keyOfFunction = new GuardedWeakMap();
const filenameOfKey = new GuardedWeakMap();
const packages = new GuardedMap();
const kPackageFolder = 'fesk_modules';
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

// The package folders searched for a package required from `folder`,
// nearest first.
function packageFolderPaths(folder) {
  const paths = [];
  let current = folder;
  for (;;) {
    if (!StringPrototypeEndsWith(current, `/${kPackageFolder}`)) {
      ArrayPrototypePush(paths, current === '/' ? `/${kPackageFolder}` :
        `${current}/${kPackageFolder}`);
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

// What the package.json in `folder` says: { exists, main, exports,
// imports } (main a non-empty string or undefined; exports and imports as
// written, undefined when absent).
function readPackage(folder) {
  const descriptorPath = `${folder}/package.json`;
  let info = packages.get(descriptorPath);
  if (info !== undefined) return info;
  const read = fsBinding.readPackageDescriptor(descriptorPath);
  info = { exists: read.length === 2, main: undefined, exports: undefined, imports: undefined,
           type: undefined };
  if (read.length === 2 && read[1]) {
    let parsed;
    try {
      parsed = JSONParse(read[0]);
    } catch (error) {
      throw new ERR_INVALID_PACKAGE_CONFIG(descriptorPath, error.message);
    }
    if (parsed !== null && typeof parsed === 'object') {
      if (typeof parsed.main === 'string' && parsed.main !== '') info.main = parsed.main;
      if (parsed.type === 'module' || parsed.type === 'commonjs') info.type = parsed.type;
      if (parsed.exports !== null) info.exports = parsed.exports;
      if (parsed.imports !== null && typeof parsed.imports === 'object') {
        info.imports = parsed.imports;
      }
    }
  }
  packages.set(descriptorPath, info);
  return info;
}

const packageMain = (folder) => readPackage(folder).main;

// ---- "exports" and "imports" ---------------------------------------------

let conditions;
let requireConditions;
let importConditions;
// Concatenated, not spread: the first package request may come after a
// program replaced the array iterator.
const withUserConditions = (first) =>
  ArrayPrototypeConcat([first, 'default'], getOptionValue('--conditions'));
function activeConditions() {
  conditions ??= requireConditions ??= withUserConditions('require');
  return conditions;
}

// The file that a package request or "#name" names when an ES module
// imports it from `parentFilename`: as for require(), but "exports" and
// "imports" match the "import" condition in place of "require".
function resolveForImport(request, parentFilename) {
  activeConditions();
  importConditions ??= withUserConditions('import');
  conditions = importConditions;
  try {
    return resolveFilename(request, { filename: parentFilename });
  } finally {
    conditions = requireConditions;
  }
}

// "module" or "commonjs": how a ".js" file in `folder` loads, from the
// "type" of the nearest package.json.
function packageType(folder) {
  const scope = packageScope(folder);
  return (scope === undefined ? undefined : readPackage(scope).type) ?? 'commonjs';
}

// A target's path parts after the leading "./" may not climb out of the
// package or reach into its packages.
function hasBadSegment(path) {
  return RegExpPrototypeTest(/(^|\/)(\.\.?|fesk_modules)(\/|$)/i, path);
}

// The file a target names, undefined when the conditions match nothing and
// null when the target is null (explicitly not exported). `key` is the
// entry's key, for errors.
function resolveTarget(folder, key, target, match, isImports, parent) {
  if (typeof target === 'string') {
    if (!StringPrototypeStartsWith(target, './')) {
      // An import may name another package.
      // An import may name another package, or a built-in module (by
      // its name or by scheme).
      if (isImports && !StringPrototypeStartsWith(target, '../') &&
          !StringPrototypeStartsWith(target, '/') &&
          (StringPrototypeStartsWith(target, kScheme) ||
           !RegExpPrototypeTest(/^[a-z][a-z0-9+.-]*:/i, target))) {
        const request = match === undefined ? target :
          StringPrototypeReplaceAll(target, '*', match);
        return resolveFilename(request, { filename: `${folder}/package.json` });
      }
      throw new ERR_INVALID_PACKAGE_TARGET(`${folder}/`, key, target);
    }
    if (hasBadSegment(StringPrototypeSlice(target, 2))) {
      throw new ERR_INVALID_PACKAGE_TARGET(`${folder}/`, key, target);
    }
    if (match !== undefined && hasBadSegment(match)) {
      throw new ERR_INVALID_PACKAGE_TARGET(`${folder}/`, key, target);
    }
    const resolved = StringPrototypeSlice(target, 1);
    return folder +
      (match === undefined ? resolved : StringPrototypeReplaceAll(resolved, '*', match));
  }
  if (ArrayIsArray(target)) {
    let lastError;
    for (let i = 0; i < target.length; i++) {
      let resolved;
      try {
        resolved = resolveTarget(folder, key, target[i], match, isImports, parent);
      } catch (error) {
        if (error?.code !== 'ERR_INVALID_PACKAGE_TARGET') throw error;
        lastError = error;
        continue;
      }
      if (resolved !== undefined && resolved !== null) return resolved;
    }
    if (lastError !== undefined) throw lastError;
    return null;
  }
  if (target !== null && typeof target === 'object') {
    const keys = ObjectKeys(target);
    const active = activeConditions();
    for (let i = 0; i < keys.length; i++) {
      if (!ArrayPrototypeIncludes(active, keys[i])) continue;
      const resolved = resolveTarget(folder, key, target[keys[i]], match, isImports, parent);
      if (resolved !== undefined) return resolved;
    }
    return undefined;
  }
  if (target === null) return null;
  throw new ERR_INVALID_PACKAGE_TARGET(`${folder}/`, key, target);
}

// The entry of `map` for `name`: [key, target, what "*" matched], by exact
// key first, then by the pattern with the longest part before its "*".
function findEntry(map, name) {
  if (ObjectPrototypeHasOwnProperty(map, name) && !StringPrototypeIncludes(name, '*')) {
    return [name, map[name], undefined];
  }
  const keys = ObjectKeys(map);
  let best;
  for (let i = 0; i < keys.length; i++) {
    const key = keys[i];
    const star = StringPrototypeIndexOf(key, '*');
    if (star === -1 || star !== StringPrototypeLastIndexOf(key, '*')) continue;
    const prefix = StringPrototypeSlice(key, 0, star);
    const suffix = StringPrototypeSlice(key, star + 1);
    if (name.length < key.length || !StringPrototypeStartsWith(name, prefix) ||
        !StringPrototypeEndsWith(name, suffix)) {
      continue;
    }
    if (best === undefined || prefix.length > best[3]) {
      best = [key, map[key], StringPrototypeSlice(name, star, name.length - suffix.length),
              prefix.length];
    }
  }
  return best;
}

// The file that `subpath` ("." or "./x") of the package in `folder` exports.
function resolveExports(folder, exports, subpath, parent) {
  let map = exports;
  const isConditions = exports !== null && typeof exports === 'object' && !ArrayIsArray(exports);
  if (isConditions) {
    const keys = ObjectKeys(exports);
    let dotted = 0;
    for (let i = 0; i < keys.length; i++) {
      if (StringPrototypeStartsWith(keys[i], '.')) dotted++;
    }
    if (dotted !== 0 && dotted !== keys.length) {
      throw new ERR_INVALID_PACKAGE_CONFIG(`${folder}/package.json`,
        '"exports" cannot mix keys that start with "." and keys that do not');
    }
    if (dotted === 0) map = { '.': exports };
  } else {
    map = { '.': exports };
  }
  const entry = findEntry(map, subpath);
  const resolved = entry === undefined ? undefined :
    resolveTarget(folder, entry[0], entry[1], entry[2], false, parent);
  if (resolved === undefined || resolved === null) {
    throw new ERR_PACKAGE_PATH_NOT_EXPORTED(`${folder}/`, subpath, parent?.filename);
  }
  return resolved;
}

// The folder of the nearest package.json above `folder`, or undefined.
function packageScope(folder) {
  for (let current = folder; ; current = dirname(current)) {
    if (StringPrototypeEndsWith(current, `/${kPackageFolder}`)) return undefined;
    if (readPackage(current).exists) return current;
    if (current === '/') return undefined;
  }
}

function resolveImports(request, base, parent) {
  const scope = packageScope(base);
  const imports = scope === undefined ? undefined : readPackage(scope).imports;
  if (imports !== undefined && request !== '#' && !StringPrototypeStartsWith(request, '#/')) {
    const entry = findEntry(imports, request);
    if (entry !== undefined) {
      const resolved = resolveTarget(scope, entry[0], entry[1], entry[2], true, parent);
      if (resolved !== undefined && resolved !== null) return resolved;
    }
  }
  throw new ERR_PACKAGE_IMPORT_NOT_DEFINED(request, scope === undefined ? undefined : `${scope}/`,
                                           parent?.filename ?? base);
}

// [package name, subpath] of a package request: "a/b/c" -> ["a", "./b/c"],
// "@s/a" -> ["@s/a", "."].
function splitPackageRequest(request) {
  let end = StringPrototypeIndexOf(request, '/');
  if (StringPrototypeCharCodeAt(request, 0) === 0x40 && end !== -1) {
    end = StringPrototypeIndexOf(request, '/', end + 1);
  }
  if (end === -1) return [request, '.'];
  return [StringPrototypeSlice(request, 0, end), `.${StringPrototypeSlice(request, end)}`];
}

// The file of a package request in one package folder: through the
// package's "exports" when it has them, else as a path.
function findInPackageFolder(packageFolder, request, folderOnly, parent) {
  const { 0: name, 1: subpath } = splitPackageRequest(request);
  const folder = `${packageFolder}/${name}`;
  const { exports } = readPackage(folder);
  if (exports !== undefined) {
    const resolved = resolveExports(folder, exports, subpath, parent);
    if (!isFile(resolved)) throw errors.moduleNotFound(resolved, requireStack(parent));
    return resolved;
  }
  return findFile(resolvePath(packageFolder, request), folderOnly);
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
// `parent` (a module or anything with a filename). `bases`, when given,
// are the folders to start from instead of the parent's
// (require.resolve's "paths" option).
function resolveFilename(request, parent, isMain = false, bases = undefined) {
  if (isBuiltin(request)) return request;
  const folderOnly = StringPrototypeEndsWith(request, '/');
  const base = parent?.filename ? dirname(parent.filename) : process.cwd();
  let found;
  if (isPathRequest(request)) {
    const starts = bases ?? [base];
    for (let i = 0; i < starts.length && found === undefined; i++) {
      found = findFile(resolvePath(starts[i], request), folderOnly);
    }
  } else if (StringPrototypeCharCodeAt(request, 0) === 0x23) {
    found = resolveImports(request, base, parent);
    if (isResolvedBuiltin(found)) return found;
    if (!isFile(found)) found = undefined;
  } else {
    let paths = parent?.paths ?? packageFolderPaths(base);
    if (bases !== undefined) {
      paths = [];
      for (let i = 0; i < bases.length; i++) {
        const more = packageFolderPaths(bases[i]);
        for (let j = 0; j < more.length; j++) {
          if (!ArrayPrototypeIncludes(paths, more[j])) ArrayPrototypePush(paths, more[j]);
        }
      }
    }
    for (let i = 0; i < paths.length && found === undefined; i++) {
      found = findInPackageFolder(paths[i], request, folderOnly, parent);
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
    this.paths = packageFolderPaths(this.path);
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
const isAddon = (filename) => StringPrototypeEndsWith(filename, '.addon');

function parseJson(filename, source) {
  try {
    return JSONParse(stripPreamble(source));
  } catch (error) {
    error.message = `${filename}: ${error.message}`;
    throw error;
  }
}

// The syntax errors that only module code avoids.
const kModuleOnly = new RegExp('(import|export) declarations may only appear at top level of ' +
                               'a module|import\\.meta may only appear in a module');

// The module function of a JavaScript file, compiled but not run; a syntax
// error is thrown, as ERR_REQUIRE_ESM when the file is an ES module.
function compileWrapper(filename, source, parent = undefined) {
  if (isModuleFile(filename)) throw new ERR_REQUIRE_ESM(filename, parent);
  try {
    const compiled = compileFunction(stripPreamble(source), filename, 0, 0, undefined, false,
                                     undefined, undefined, wrapperParameters);
    keyOfFunction.set(compiled.function, compiled.cacheKey);
    filenameOfKey.set(compiled.cacheKey, filename);
    return compiled.function;
  } catch (error) {
    if (error instanceof SyntaxError && RegExpPrototypeTest(kModuleOnly, error.message)) {
      throw new ERR_REQUIRE_ESM(filename, parent);
    }
    throw error;
  }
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
  // resolve(request[, { paths }]): `paths` are folders to resolve from in
  // place of the module's own (relative ones against the working folder).
  require.resolve = function resolve(request, options = undefined) {
    validateRequest(request);
    const paths = options === undefined || options === null ? undefined : options.paths;
    if (paths === undefined) return resolveFilename(request, module);
    if (!ArrayIsArray(paths)) throw new ERR_INVALID_ARG_TYPE('options.paths', 'Array', paths);
    const bases = [];
    for (let i = 0; i < paths.length; i++) {
      if (typeof paths[i] !== 'string') {
        throw new ERR_INVALID_ARG_TYPE(`options.paths[${i}]`, 'string', paths[i]);
      }
      ArrayPrototypePush(bases, resolvePath(process.cwd(), paths[i]));
    }
    return resolveFilename(request, module, false, bases);
  };
  require.cache = cache;
  require.main = mainModule;
  return require;
}

function run(module) {
  if (isAddon(module.filename)) {
    processMethods.dlopen(module, module.filename);
    return;
  }
  const source = readFile(module.filename);
  if (isJson(module.filename)) {
    module.exports = parseJson(module.filename, source);
    return;
  }
  const wrapper = compileWrapper(module.filename, source, module.parent?.filename);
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

const kScheme = 'fesk:';

// The id of the built-in module `request` names ("fs" or "fesk:fs"), else
// undefined; a "fesk:" request that names no built-in module throws.
function builtinId(request) {
  if (StringPrototypeStartsWith(request, kScheme)) {
    const id = StringPrototypeSlice(request, kScheme.length);
    if (!builtinRequire.canBeRequiredByUsers(id)) throw new ERR_UNKNOWN_BUILTIN_MODULE(request);
    return id;
  }
  return !isPathRequest(request) && builtinRequire.canBeRequiredByUsers(request) ? request
    : undefined;
}

const isBuiltin = (request) => builtinId(request) !== undefined;

// What resolveFilename answers is a file's absolute path or a built-in's
// request as written (a package's "imports" may name a built-in).
const isResolvedBuiltin = (resolved) => StringPrototypeCharCodeAt(resolved, 0) !== 0x2F;

function requireFrom(parent, request) {
  const id = builtinId(request);
  if (id !== undefined) return builtinRequire(id);
  const filename = resolveFilename(request, parent);
  if (isResolvedBuiltin(filename)) return builtinRequire(builtinId(filename));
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
  // A compiled script, so that import() in the text resolves from the
  // working folder.
  const result = new CompiledScript(stripPreamble(source), name)
    .runInThisContext(-1, false, false, false);
  if (print) writeStdout(`${require('internal/util/inspect').format(result)}\n`);
}

// Whether the file loads as an ES module: ".mjs", or ".js" under a package
// whose "type" is "module".
const isModuleFile = (filename) => StringPrototypeEndsWith(filename, '.mjs') ||
  (StringPrototypeEndsWith(filename, '.js') && packageType(dirname(filename)) === 'module');

// The file of the module whose compiled code has the key `key`, if any.
const filenameOfCompileKey = (key) => filenameOfKey.get(key);

module.exports = {
  Module, builtinId, checkFile, evalScript, filenameOfCompileKey, isModuleFile, makeRequire, packageType,
  realPath,
  requireFrom, resolveFilename, resolveForImport, resolvePath, runMain, setupGlobalModule,
  stripPreamble,
};
