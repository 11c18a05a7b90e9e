'use strict';

// The module classes of vm: Module (the common base, not constructible),
// SourceTextModule (module code the caller links and evaluates) and
// SyntheticModule (a fixed list of exports that a callback fills), each over
// a record of the module-records binding kept in a private field.
//
// Linking hands every request of a module to the caller's linker, which
// returns another module (or a promise of one); that module is linked in
// turn, and the module that link() was called on then instantiates the
// whole graph. Its status is the record's, except that a module is
// "linking" while its own requests are being resolved and "errored" for
// good once its linker failed.
//
// Easy to get wrong: the binding trusts its caller, so everything that
// reaches it is checked here first: a record is only evaluated once
// instantiated, a code cache only made before evaluation, exports only set
// on a synthetic record, a context only given when it is one; modules are
// recognised by their private fields, never by instanceof. A module in a
// cycle is still "linking" when its dependency asks for it: it is handed
// over as it is, not awaited, or the link would wait for itself.

const { ArrayIsArray, ArrayPrototypeIncludes, ObjectFreeze, ReflectApply, SymbolFor } = intrinsics;
const { ModuleRecord, kInstantiated } = internalBinding('module_records');
const { isContext } = internalBinding('script_contexts');
const { isModuleNamespaceObject, isProxy } = internalBinding('types');
const { adoptRecord } = require('internal/modules/record_owners');
const { validateBoolean, validateFunction, validateInt32, validateObject, validateString,
        validateUint32, validateView } = require('internal/validators');
const { codes: {
  ERR_INVALID_ARG_TYPE, ERR_INVALID_ARG_VALUE, ERR_INVALID_THIS,
  ERR_VM_DYNAMIC_IMPORT_CALLBACK_MISSING, ERR_VM_MODULE_ALREADY_LINKED,
  ERR_VM_MODULE_CACHED_DATA_REJECTED, ERR_VM_MODULE_CANNOT_CREATE_CACHED_DATA,
  ERR_VM_MODULE_DIFFERENT_CONTEXT, ERR_VM_MODULE_LINK_FAILURE, ERR_VM_MODULE_NOT_MODULE,
  ERR_VM_MODULE_STATUS,
} } = require('internal/errors');

const kStatusNames = ['unlinked', 'linking', 'linked', 'evaluating', 'evaluated', 'errored'];
const kNoError = {};
const kConstructing = {};
const customInspect = SymbolFor('fesk.util.inspect.custom');
let moduleCount = 0;

function validateContextOption(context) {
  if (context === undefined) return;
  if ((typeof context !== 'object' || context === null) || !isContext(context)) {
    throw new ERR_INVALID_ARG_TYPE('options.context', 'vm.Context', context);
  }
}

function identifierOf(identifier) {
  if (identifier === undefined) return `vm:module(${moduleCount++})`;
  validateString(identifier, 'options.identifier');
  return identifier;
}

// Waits for every promise; the first rejection is thrown once all have
// settled, so that no later one is left unhandled.
async function settleAll(promises) {
  let failure = kNoError;
  for (let i = 0; i < promises.length; i++) {
    try {
      await promises[i];
    } catch (error) {
      if (failure === kNoError) failure = error;
    }
  }
  if (failure !== kNoError) throw failure;
}

let isModule;
let recordOf;

class Module {
  #record;
  #context;
  #identifier;
  #error = kNoError;
  #linking = false;

  constructor(token, record, context, identifier) {
    if (token !== kConstructing) throw new TypeError('Module is not a constructor');
    this.#record = record;
    this.#context = context;
    this.#identifier = identifier;
  }

  static {
    isModule = (value) => value !== null && typeof value === 'object' && #record in value;
    recordOf = (module) => module.#record;
  }

  get identifier() {
    checkModule(this);
    return this.#identifier;
  }

  get context() {
    checkModule(this);
    return this.#context;
  }

  get status() {
    checkModule(this);
    if (this.#error !== kNoError) return 'errored';
    if (this.#linking) return 'linking';
    return kStatusNames[this.#record.getStatus()];
  }

  get error() {
    if (this.status !== 'errored') throw new ERR_VM_MODULE_STATUS('must be errored');
    return this.#error !== kNoError ? this.#error : this.#record.getError();
  }

  get namespace() {
    checkModule(this);
    if (this.#record.getStatus() < kInstantiated) {
      throw new ERR_VM_MODULE_STATUS('must not be unlinked or linking');
    }
    return this.#record.getNamespace();
  }

  async link(linker) {
    checkModule(this);
    validateFunction(linker, 'linker');
    const status = this.status;
    if (status === 'linked') throw new ERR_VM_MODULE_ALREADY_LINKED();
    if (status !== 'unlinked') throw new ERR_VM_MODULE_STATUS('must be unlinked');
    await this.#link(linker);
    this.#record.instantiate();
  }

  // Resolves this module's requests through `linker` and links what they
  // name; instantiation is left to the module that link() was called on.
  async #link(linker) {
    this.#linking = true;
    try {
      const promises = this.#record.link(async (specifier, assertions) => {
        const module = await linker(specifier, this, { assert: assertions });
        if (!isModule(module)) throw new ERR_VM_MODULE_NOT_MODULE();
        if (module.#context !== this.#context) throw new ERR_VM_MODULE_DIFFERENT_CONTEXT();
        const status = module.status;
        if (status === 'errored') {
          const error = new ERR_VM_MODULE_LINK_FAILURE(
            `The request for '${specifier}' resolved to an errored module`);
          error.cause = module.error;
          throw error;
        }
        if (status === 'unlinked') await module.#link(linker);
        return module.#record;
      });
      // A record that was linked before (as a dependency of a graph whose
      // instantiation failed) has no requests to hand out again.
      if (promises !== undefined) await settleAll(promises);
    } catch (error) {
      this.#error = error;
      throw error;
    } finally {
      this.#linking = false;
    }
  }

  async evaluate(options = undefined) {
    checkModule(this);
    let timeout = -1;
    let breakOnSigint = false;
    if (options !== undefined) {
      validateObject(options, 'options');
      const { timeout: limit, breakOnSigint: sigint = false } = options;
      if (limit !== undefined) timeout = validateUint32(limit, 'options.timeout', true);
      validateBoolean(sigint, 'options.breakOnSigint');
      breakOnSigint = sigint;
    }
    // A module whose link failed was never instantiated: it has nothing
    // to run and answers with the link's error.
    if (this.#error !== kNoError) throw this.#error;
    const status = this.status;
    if (status !== 'linked' && status !== 'evaluated' && status !== 'errored') {
      throw new ERR_VM_MODULE_STATUS('must be one of linked, evaluated, or errored');
    }
    await this.#record.evaluate(timeout, breakOnSigint);
  }

  [customInspect](depth, options, inspect) {
    if (!isModule(this)) return this;
    const shown = { status: this.status, identifier: this.#identifier, context: this.#context };
    const name = isSyntheticModule(this) ? 'SyntheticModule' :
      isSourceTextModule(this) ? 'SourceTextModule' : 'Module';
    return `${name} ${inspect(shown, options)}`;
  }
}

function checkModule(value) {
  if (!isModule(value)) throw new ERR_INVALID_THIS('Module');
}

// The owner that import() and import.meta in a source-text module's code
// reach (see record_owners).
function makeOwner(module, importModuleDynamically, initializeImportMeta) {
  return {
    async importDynamically(specifier, assertions) {
      if (importModuleDynamically === undefined) {
        throw new ERR_VM_DYNAMIC_IMPORT_CALLBACK_MISSING();
      }
      const result = await ReflectApply(importModuleDynamically, undefined,
                                        [specifier, module, { assert: assertions }]);
      if (isModuleNamespaceObject(result)) return result;
      if (!isModule(result)) throw new ERR_VM_MODULE_NOT_MODULE();
      if (result.status === 'errored') throw result.error;
      return result.namespace;
    },
    initializeImportMeta(meta) {
      if (initializeImportMeta !== undefined) {
        ReflectApply(initializeImportMeta, undefined, [meta, module]);
      }
    },
  };
}

let isSourceTextModule;

class SourceTextModule extends Module {
  #requests;

  constructor(sourceText, options = {}) {
    validateString(sourceText, 'sourceText');
    validateObject(options, 'options');
    const { identifier: givenIdentifier, context, lineOffset = 0, columnOffset = 0, cachedData,
            initializeImportMeta, importModuleDynamically } = options;
    validateContextOption(context);
    const identifier = identifierOf(givenIdentifier);
    const line = validateInt32(lineOffset, 'options.lineOffset');
    const column = validateInt32(columnOffset, 'options.columnOffset');
    if (cachedData !== undefined) {
      validateView(cachedData, 'options.cachedData', ['Buffer', 'TypedArray', 'DataView']);
    }
    if (initializeImportMeta !== undefined) {
      validateFunction(initializeImportMeta, 'options.initializeImportMeta');
    }
    if (importModuleDynamically !== undefined) {
      validateFunction(importModuleDynamically, 'options.importModuleDynamically');
    }
    let record;
    try {
      record = new ModuleRecord(identifier, context, sourceText, line, column, cachedData);
    } catch (error) {
      if (cachedData !== undefined && error?.code === 'ERR_MODULE_CACHE_REJECTED') {
        throw new ERR_VM_MODULE_CACHED_DATA_REJECTED();
      }
      throw error;
    }
    super(kConstructing, record, context, identifier);
    this.#requests = ObjectFreeze(record.getRequests());
    adoptRecord(record, makeOwner(this, importModuleDynamically, initializeImportMeta));
  }

  static {
    isSourceTextModule = (value) => isModule(value) && #requests in value;
  }

  get dependencySpecifiers() {
    if (!isSourceTextModule(this)) throw new ERR_INVALID_THIS('SourceTextModule');
    return this.#requests;
  }

  createCachedData() {
    if (!isSourceTextModule(this)) throw new ERR_INVALID_THIS('SourceTextModule');
    const record = recordOf(this);
    if (this.status === 'errored' || record.getStatus() > kInstantiated) {
      throw new ERR_VM_MODULE_CANNOT_CREATE_CACHED_DATA();
    }
    return record.createCachedData();
  }
}

// A fresh array of the export names: a real array of distinct strings,
// each element read once.
function copyExportNames(value) {
  if (!ArrayIsArray(value) || isProxy(value)) {
    throw new ERR_INVALID_ARG_TYPE('exportNames', 'Array', value);
  }
  const count = value.length;
  const names = [];
  for (let i = 0; i < count; i++) {
    const name = value[i];
    validateString(name, `exportNames[${i}]`);
    if (ArrayPrototypeIncludes(names, name)) {
      throw new ERR_INVALID_ARG_VALUE(`exportNames[${i}]`, name, 'is duplicated');
    }
    names[i] = name;
  }
  return names;
}

let isSyntheticModule;

class SyntheticModule extends Module {
  #synthetic = true;

  constructor(exportNames, evaluateCallback, options = {}) {
    const names = copyExportNames(exportNames);
    validateFunction(evaluateCallback, 'evaluateCallback');
    validateObject(options, 'options');
    const { identifier: givenIdentifier, context } = options;
    validateContextOption(context);
    const identifier = identifierOf(givenIdentifier);
    let self;
    // The steps run once, at the first evaluation, with the module as `this`.
    const record = new ModuleRecord(identifier, context, names, () =>
      ReflectApply(evaluateCallback, self, []));
    super(kConstructing, record, context, identifier);
    self = this;
  }

  static {
    isSyntheticModule = (value) => isModule(value) && #synthetic in value;
  }

  setExport(name, value) {
    if (!isSyntheticModule(this)) throw new ERR_INVALID_THIS('SyntheticModule');
    validateString(name, 'name');
    const record = recordOf(this);
    if (record.getStatus() < kInstantiated) throw new ERR_VM_MODULE_STATUS('must be linked');
    record.setExport(name, value);
  }
}

module.exports = { Module, SourceTextModule, SyntheticModule };
