'use strict';

// The ES module loader: `import` and `export` in ".mjs" files and in ".js"
// files under a package.json whose "type" is "module", import() from any
// code, import.meta, and top-level await, over the module-records binding.
//
// How a specifier is resolved, from the URL of the importing module (the
// working folder for code that is not a module file):
//  - a name that user code may require as a built-in module is that module,
//    and so is "fesk:" followed by one (its URL: import.meta.resolve('fs')
//    answers "fesk:fs");
//  - "./x", "../x", "/x" and "file:" URLs name a file exactly: no extension
//    is guessed and a folder is not a module (ERR_UNSUPPORTED_DIR_IMPORT);
//  - URLs of other schemes are refused (ERR_UNSUPPORTED_ESM_URL_SCHEME);
//  - any other name is a package (or "#name", the package's "imports"),
//    found as the CommonJS loader finds it, with the "import" condition in
//    place of "require".
// A file is cached by its real path's URL. What it is depends on its
// extension: ".mjs" a module, ".cjs" CommonJS, ".json" JSON, ".js" a module
// or CommonJS by the package "type"; other extensions are refused
// (ERR_UNKNOWN_FILE_EXTENSION). CommonJS, JSON and built-in modules become
// synthetic records: `module.exports` is the default export, and the names
// that the source plainly assigns to `exports` (found by a conservative
// scan, before the code runs) are named exports.
//
// Easy to get wrong: a graph is resolved, compiled and linked in one
// synchronous pass (every resolver promise is settled when instantiation
// asks for it); a pass that throws forgets the records it made, so a later
// import tries again. A record is evaluated once; later imports share its
// evaluation promise, which is how top-level await orders its importers.

const { ArrayPrototypeIncludes, ArrayPrototypePush, GuardedMap, GuardedSet,
        JSONParse, ObjectKeys, ObjectPrototypeHasOwnProperty, PromisePrototypeThen,
        Promise, RegExpPrototypeExec, StringPrototypeCharCodeAt, StringPrototypeEndsWith,
        StringPrototypeLastIndexOf, StringPrototypeSlice,
        StringPrototypeStartsWith } = intrinsics;
const { ModuleRecord, kInstantiated } = internalBinding('module_records');
const { readFile, writeStderr } = internalBinding('startup');
const { raiseUncaught } = internalBinding('errors');
const fsBinding = internalBinding('fs');
const cjs = require('internal/modules/cjs');
const { URL, fileURLToPath, pathToFileHref } = require('internal/url');
const { codes: { ERR_INVALID_MODULE_SPECIFIER, ERR_MODULE_NOT_FOUND,
                 ERR_UNKNOWN_FILE_EXTENSION, ERR_UNSUPPORTED_DIR_IMPORT,
                 ERR_UNSUPPORTED_ESM_URL_SCHEME } } = require('internal/errors');

const builtinRequire = require;
const kFile = 0;
const kDirectory = 1;

const records = new GuardedMap();  // url -> record
const linked = new GuardedSet();   // records whose requests were handed out
const loadedHere = [];             // records made by the pass under way

// Built-in modules are records under their "fesk:" URL, whether imported
// by that or by their bare name.
const kScheme = 'fesk:';

function dirname(path) {
  const slash = StringPrototypeLastIndexOf(path, '/');
  return slash <= 0 ? '/' : StringPrototypeSlice(path, 0, slash);
}

const cwdURL = () => pathToFileHref(`${process.cwd()}/`);

const shownBase = (parentURL) =>
  (StringPrototypeStartsWith(parentURL, 'file:') ? fileURLToPath(parentURL) : parentURL);

const isRelative = (specifier) =>
  StringPrototypeStartsWith(specifier, './') || StringPrototypeStartsWith(specifier, '../') ||
  StringPrototypeStartsWith(specifier, '/') || specifier === '.' || specifier === '..';

// The URL of a specifier when it is one ("scheme:..."), else undefined.
function parseAbsolute(specifier) {
  if (RegExpPrototypeExec(/^[a-zA-Z][a-zA-Z0-9+.-]*:/, specifier) === null) return undefined;
  try {
    return new URL(specifier);
  } catch {
    return undefined;
  }
}

// The URL of the most common request, a file in the importer's folder or
// below it ("./a.mjs", "./lib/b.js"), without a URL parser: when the request
// is made of letters, digits and "_-./" only, with no empty, "." or ".."
// segment, and the importer's file: URL holds no escape, query or fragment,
// a parser would escape and normalise nothing, and the URL is the
// importer's folder followed by the request. Undefined for any other.
function plainRelativeURL(specifier, parentURL) {
  if (RegExpPrototypeExec(/^\.\/[\w./-]+$/, specifier) === null ||
      RegExpPrototypeExec(/\/\/|\/\.\.?(?:\/|$)|\/$/, specifier) !== null ||
      RegExpPrototypeExec(/^file:\/\/\/[^%?#]*$/, parentURL) === null) {
    return undefined;
  }
  const folderEnd = StringPrototypeLastIndexOf(parentURL, '/') + 1;
  return `${StringPrototypeSlice(parentURL, 0, folderEnd)}${StringPrototypeSlice(specifier, 2)}`;
}

// Where `specifier` names from the module at `parentURL`: { url, path } with
// the file: URL of an existing file's real path and that path, or
// { url: "fesk:<id>" } of a built-in. The importer's path for errors is
// only worked out when one is thrown.
function locate(specifier, parentURL) {
  const id = cjs.builtinId(specifier);
  if (id !== undefined) return { url: `${kScheme}${id}`, path: undefined };
  let href;
  let path;
  if (StringPrototypeStartsWith(specifier, './')) href = plainRelativeURL(specifier, parentURL);
  if (href !== undefined) {
    path = StringPrototypeSlice(href, 7);  // after "file://"
  } else {
    let url;
    if (isRelative(specifier)) {
      url = new URL(specifier, parentURL);
    } else {
      url = parseAbsolute(specifier);
      if (url === undefined) return locatePackage(specifier, parentURL);
    }
    if (url.protocol !== 'file:') throw new ERR_UNSUPPORTED_ESM_URL_SCHEME(url.protocol);
    try {
      path = fileURLToPath(url);
    } catch (error) {
      throw new ERR_INVALID_MODULE_SPECIFIER(specifier,
                                             `is not a valid file URL (${error.message})`,
                                             shownBase(parentURL));
    }
  }
  const kind = fsBinding.pathKind(path);
  if (kind === kDirectory) throw new ERR_UNSUPPORTED_DIR_IMPORT(path, shownBase(parentURL));
  if (kind !== kFile) throw new ERR_MODULE_NOT_FOUND(`module '${path}'`, shownBase(parentURL));
  const real = cjs.realPath(path);
  return { url: real === path && href !== undefined ? href : pathToFileHref(real), path: real };
}

// The URL `specifier` names from the module at `parentURL` (see locate).
const resolve = (specifier, parentURL) => locate(specifier, parentURL).url;

function locatePackage(specifier, parentURL) {
  if (specifier === '' || StringPrototypeStartsWith(specifier, '@') &&
      !RegExpPrototypeExec(/^@[^/]+\/[^/]/, specifier)) {
    throw new ERR_INVALID_MODULE_SPECIFIER(specifier, 'is not a valid package name',
                                           shownBase(parentURL));
  }
  const parentFile = StringPrototypeStartsWith(parentURL, 'file:') ?
    fileURLToPath(parentURL) : `${process.cwd()}/[eval]`;
  let filename;
  try {
    filename = cjs.resolveForImport(specifier, StringPrototypeEndsWith(parentURL, '/') ?
      `${parentFile}[eval]` : parentFile);
  } catch (error) {
    if (error?.code !== 'MODULE_NOT_FOUND') throw error;
    const name = RegExpPrototypeExec(/^(@[^/]+\/)?[^/]+/, specifier)[0];
    throw new ERR_MODULE_NOT_FOUND(name === specifier ? `package '${name}'` :
      `module '${specifier}' (package '${name}')`, shownBase(parentURL));
  }
  // A package's "imports" may name a built-in module.
  if (StringPrototypeCharCodeAt(filename, 0) !== 0x2F) {
    return { url: `${kScheme}${cjs.builtinId(filename)}`, path: undefined };
  }
  return { url: pathToFileHref(filename), path: undefined };
}

// ---- Records by kind ---------------------------------------------------------

function extensionOf(path) {
  const slash = StringPrototypeLastIndexOf(path, '/');
  const dot = StringPrototypeLastIndexOf(path, '.');
  return dot > slash + 1 ? StringPrototypeSlice(path, dot) : '';
}

function formatOf(path) {
  const extension = extensionOf(path);
  switch (extension) {
    case '.mjs': return 'module';
    case '.cjs': return 'commonjs';
    case '.json': return 'json';
    case '.js': return cjs.packageType(dirname(path));
    case '': if (cjs.packageType(dirname(path)) === 'commonjs') return 'commonjs';
  }
  throw new ERR_UNKNOWN_FILE_EXTENSION(extension, path);
}

function builtinRecord(url) {
  const id = StringPrototypeSlice(url, kScheme.length);
  const exports = builtinRequire(id);
  const names = ObjectKeys(exports);
  return new ModuleRecord(url, undefined, ['default', ...names], function() {
    this.setExport('default', exports);
    for (let i = 0; i < names.length; i++) this.setExport(names[i], exports[names[i]]);
  });
}

function jsonRecord(url, path) {
  return new ModuleRecord(url, undefined, ['default'], function() {
    const source = readFile(path);
    let value;
    try {
      value = JSONParse(cjs.stripPreamble(source));
    } catch (error) {
      error.message = `${path}: ${error.message}`;
      throw error;
    }
    this.setExport('default', value);
  });
}

// The names a CommonJS source plainly gives its exports: `exports.x =`,
// `module.exports.x =`, `Object.defineProperty(exports, 'x'`, and the
// shorthand and plain keys of `module.exports = { ... }`. Anything less
// plain is left to the default export.
const kAssigned =
  /(?:^|[^.\w$])(?:module\.)?exports\.([A-Za-z_$][\w$]*)\s*=[^=]|Object\.defineProperty\(\s*(?:module\.)?exports\s*,\s*(['"])([A-Za-z_$][\w$]*)\2/g;
const kObjectExport = /(?:^|[^.\w$])module\.exports\s*=\s*\{([^{}]*)\}/g;

function commonJsNames(source) {
  const names = [];
  const add = (name) => {
    if (name !== 'default' && !ArrayPrototypeIncludes(names, name)) ArrayPrototypePush(names, name);
  };
  kAssigned.lastIndex = 0;
  for (let match; (match = RegExpPrototypeExec(kAssigned, source)) !== null;) {
    add(match[1] ?? match[3]);
  }
  kObjectExport.lastIndex = 0;
  for (let match; (match = RegExpPrototypeExec(kObjectExport, source)) !== null;) {
    const keys = /(?:^|,)\s*([A-Za-z_$][\w$]*)\s*(?=[:,]|$)/g;
    for (let key; (key = RegExpPrototypeExec(keys, match[1])) !== null;) add(key[1]);
  }
  return names;
}

function commonJsRecord(url, path) {
  let names = [];
  try {
    names = commonJsNames(readFile(path));
  } catch {
    // An unreadable file fails when it runs, with the CommonJS loader's error.
  }
  return new ModuleRecord(url, undefined, ['default', ...names], function() {
    const exports = cjs.requireFrom(undefined, path);
    this.setExport('default', exports);
    if ((typeof exports !== 'object' && typeof exports !== 'function') || exports === null) return;
    for (let i = 0; i < names.length; i++) {
      if (ObjectPrototypeHasOwnProperty(exports, names[i]) || names[i] in exports) {
        this.setExport(names[i], exports[names[i]]);
      }
    }
  });
}

function sourceRecord(url, path) {
  return new ModuleRecord(url, undefined, cjs.stripPreamble(readFile(path)), 0, 0, undefined);
}

// The record of a located file or built-in (see locate), made on first use.
function recordOf({ url, path }) {
  let record = records.get(url);
  if (record !== undefined) return record;
  if (StringPrototypeStartsWith(url, kScheme)) {
    record = builtinRecord(url);
  } else {
    path ??= fileURLToPath(url);
    switch (formatOf(path)) {
      case 'module': record = sourceRecord(url, path); break;
      case 'commonjs': record = commonJsRecord(url, path); break;
      default: record = jsonRecord(url, path);
    }
  }
  records.set(url, record);
  ArrayPrototypePush(loadedHere, record);
  return record;
}

function linkAll(record) {
  if (linked.has(record)) return;
  linked.add(record);
  const parentURL = record.url;
  record.link((specifier) => {
    const dependency = recordOf(locate(specifier, parentURL));
    linkAll(dependency);
    return new Promise((settle) => settle(dependency));
  });
}

// The instantiated record of `specifier` imported from `parentURL`. A pass
// that fails forgets the records it made.
function load(specifier, parentURL) {
  const start = loadedHere.length;
  try {
    const record = recordOf(locate(specifier, parentURL));
    linkAll(record);
    if (record.getStatus() < kInstantiated) record.instantiate();
    loadedHere.length = start;
    return record;
  } catch (error) {
    for (let i = start; i < loadedHere.length; i++) {
      const made = loadedHere[i];
      if (made.getStatus() < kInstantiated) {
        records.delete(made.url);
        linked.delete(made);
      }
    }
    loadedHere.length = start;
    throw error;
  }
}

// ---- import(), import.meta and the main entry --------------------------------

// The URL that import() in the code of `referrer` resolves from: a module
// record's URL, a CommonJS module's file, else the working folder.
function baseOf(referrer) {
  if (referrer === undefined) return cwdURL();
  if (typeof referrer.url === 'string' && records.get(referrer.url) === referrer) {
    return referrer.url;
  }
  const filename = cjs.filenameOfCompileKey(referrer);
  if (filename !== undefined) return pathToFileHref(filename);
  return cwdURL();
}

async function importModule(specifier, parentURL) {
  const record = load(`${specifier}`, parentURL);
  await record.evaluate(-1, false);
  return record.getNamespace();
}

function dynamicImport(referrer, specifier) {
  return importModule(specifier, baseOf(referrer));
}

function initializeImportMeta(record, meta) {
  const url = record.url;
  meta.url = url;
  if (StringPrototypeStartsWith(url, 'file:')) {
    const filename = fileURLToPath(url);
    meta.filename = filename;
    meta.dirname = dirname(filename);
  }
  meta.resolve = function resolveFromMeta(specifier) {
    return resolve(`${specifier}`, url);
  };
}

// Runs the file as the program's main module. An error of loading or of
// evaluation is the program's uncaught exception; a top-level await that
// never settles ends the program with exit code 13.
function runMain(filename) {
  const url = pathToFileHref(filename);
  const record = load(url, url);
  let settled = false;
  process.on('exit', (code) => {
    if (settled || code !== 0) return;
    writeStderr(`Warning: Detected unsettled top-level await at ${url}\n`);
    process.exitCode = 13;
  });
  PromisePrototypeThen(record.evaluate(-1, false), () => { settled = true; }, (error) => {
    settled = true;
    raiseUncaught(error, false);
  });
}

// Runs `source` (--eval text or standard input, with --input-type=module)
// as a module named `name` in the working folder, so that relative imports
// resolve from there.
function runMainSource(name, source) {
  const url = `${cwdURL()}${name}`;
  const record = new ModuleRecord(url, undefined, source, 0, 0, undefined);
  records.set(url, record);
  linkAll(record);
  record.instantiate();
  PromisePrototypeThen(record.evaluate(-1, false), undefined,
                       (error) => raiseUncaught(error, false));
}

module.exports = { dynamicImport, initializeImportMeta, runMain, runMainSource };
