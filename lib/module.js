'use strict';

// module: the CommonJS loader's Module class, with createRequire(), which
// makes a require() for code that has none of its own (an ES module, text
// run by vm) as if that code were the module in the given file: relative
// requests resolve from the file's folder, packages from the package
// folders above it. The file need not exist; a name ending in "/" is a
// folder, and requests resolve from it.
//
// Easy to get wrong: the file is named by an absolute path or a file: URL,
// never a relative path (it would resolve from whatever the working folder
// is at the time of the call, not from the caller's file); a URL object is
// recognised by its brand, not by instanceof.

const { StringPrototypeStartsWith } = intrinsics;
const { Module, makeRequire } = require('internal/modules/cjs');
const { fileURLToPath, isURL } = require('internal/url');
const { codes: { ERR_INVALID_ARG_VALUE } } = require('internal/errors');

const kExpected = 'must be a file URL object, file URL string, or absolute path string';

function createRequire(filename) {
  let path;
  if (typeof filename === 'string' && StringPrototypeStartsWith(filename, '/')) {
    path = filename;
  } else if (typeof filename === 'string' || isURL(filename)) {
    try {
      path = fileURLToPath(filename);
    } catch {
      throw new ERR_INVALID_ARG_VALUE('filename', filename, kExpected);
    }
  } else {
    throw new ERR_INVALID_ARG_VALUE('filename', filename, kExpected);
  }
  return makeRequire(new Module(path, path, undefined));
}

Module.createRequire = createRequire;

module.exports = Module;
