'use strict';

// The loaders every later built-in script receives: internalBinding(name),
// which keeps one exports object per binding name, and require(id), which
// loads a built-in module (compiled as a function of exports, require,
// module, process, internalBinding and intrinsics) once and keeps its
// exports. require.canBeRequiredByUsers(id) tells whether user code may
// load a built-in: the internal ones (internal/, bootstrap/, ...) are
// fesk's own. It also gives process.linkedBinding(name), the lookup of the
// bindings an embedder linked into the environment.

const { GuardedMap, ReflectApply, SetPrototypeHas } = intrinsics;

const bindings = new GuardedMap();

function internalBinding(name) {
  let exports = bindings.get(name);
  if (exports === undefined) {
    exports = getInternalBinding(name);
    bindings.set(name, exports);
  }
  return exports;
}

// The binding's lists are getters that build the whole list: read here only
// when a program first asks which built-ins it may load.
const builtins = internalBinding('builtins');
const { compileScript, hasScript } = builtins;
let loadableIds;
const modules = new GuardedMap();

function require(id) {
  let module = modules.get(id);
  if (module !== undefined) return module.exports;
  if (!hasScript(id)) throw new Error(`No such built-in module: ${id}`);
  module = { id, exports: {}, loaded: false };
  modules.set(id, module);
  const compiled = compileScript(id);
  ReflectApply(compiled, undefined,
               [module.exports, require, module, process, internalBinding, intrinsics]);
  module.loaded = true;
  return module.exports;
}

// The Set is the binding's own, asked through the captured method: a
// program may have replaced Set.prototype.has by then.
require.canBeRequiredByUsers = (id) => {
  loadableIds ??= builtins.scriptCategories.loadable;
  return SetPrototypeHas(loadableIds, id);
};

// The bindings an embedder linked into this environment (or its parents).
process.linkedBinding = function linkedBinding(name) {
  if (typeof name !== 'string') {
    const error = new TypeError('The "name" argument must be a string');
    error.code = 'ERR_INVALID_ARG_TYPE';
    throw error;
  }
  return getLinkedBinding(name);
};

return { internalBinding, require };
