// Module records: compiling source-text modules, linking them through a
// resolve callback, evaluating them, and the isolate hooks for import() and
// import.meta.
//
// The engine's resolve hook is one per isolate and is asked again during
// evaluation and when a dynamic import finishes, long after the callback that
// InstantiateModule was given has returned. So every answer the callback gives
// is remembered per referrer (specifier text -> module), and later questions
// are answered from that map. The engine has no status getter either: the
// layer tracks the status from the outcomes of instantiation and evaluation
// and from the evaluation's promise (a module whose top-level await rejects
// later reports kErrored from then on). Modules reached only as dependencies
// keep kInstantiated until they are evaluated themselves.
#ifndef FESK_ENGINE_MODULE_H_
#define FESK_ENGINE_MODULE_H_

#include "engine/handles.h"
#include "engine/script.h"
#include "engine/value.h"

namespace engine {

class Module : public Data {
 public:
  enum Status {
    kUninstantiated,
    kInstantiating,
    kInstantiated,
    kEvaluating,
    kEvaluated,
    kErrored
  };

  Status GetStatus() const;
  // The error of an errored module (its evaluation's rejection reason).
  Local<Value> GetException() const;

  // The specifiers of the module's static imports and re-exports, in source
  // order; the engine lists each specifier text once.
  int GetModuleRequestsLength() const;
  Local<String> GetModuleRequest(int index) const;

  // Asked once per distinct specifier of every module of the graph not yet
  // linked. Returning empty (with an exception pending) fails the link.
  using ResolveModuleCallback = MaybeLocal<Module> (*)(Local<Context> context,
                                                      Local<String> specifier,
                                                      Local<Module> referrer);
  // Links the module and everything it imports. On failure the exception is
  // pending and the status is unchanged.
  [[nodiscard]] Maybe<bool> InstantiateModule(Local<Context> context,
                                              ResolveModuleCallback callback);
  // Runs the module graph. The result is the evaluation's promise: it
  // settles when top-level awaits have finished, and is rejected with the
  // error of a throwing module. Empty only when the engine could not start.
  MaybeLocal<Value> Evaluate(Local<Context> context);

  // The namespace object; the module must be instantiated.
  Local<Value> GetModuleNamespace();
  // A number fixed for the module's life; different modules mostly differ.
  int GetIdentityHash() const;
  // The id its origin asked for, or a serial of the layer's.
  int ScriptId() const;
  // The host-defined options the module was compiled with (may be empty).
  Local<Data> GetHostDefinedOptions() const;
  bool IsSourceTextModule() const { return true; }

  // A code cache of the module's compiled form (null when the engine made
  // none); Compile takes it back as the source's cached data.
  ScriptCompiler::CachedData* CreateCodeCache() const;

  // Compiles `source` as a module; its origin's is_module is not needed.
  // Cached data that does not match the source is set rejected and the
  // module is compiled from source.
  static MaybeLocal<Module> Compile(Isolate* isolate, ScriptCompiler::Source* source);
};

// The hooks an isolate has for modules. Both are optional.
//
// import(specifier) from a script or module: the callback gets the
// referrer's host-defined options (undefined when none), its resource name
// and the specifier text, and returns a promise of the namespace (or empty
// with an exception pending, which rejects the import).
using HostImportModuleDynamicallyCallback = MaybeLocal<Promise> (*)(
    Local<Context> context, Local<Data> host_defined_options, Local<Value> resource_name,
    Local<String> specifier);
// First read of import.meta in a module: the callback fills `meta`.
using HostInitializeImportMetaObjectCallback = void (*)(Local<Context> context,
                                                        Local<Module> module,
                                                        Local<Object> meta);

void SetHostImportModuleDynamicallyCallback(Isolate* isolate,
                                            HostImportModuleDynamicallyCallback callback);
void SetHostInitializeImportMetaObjectCallback(Isolate* isolate,
                                               HostInitializeImportMetaObjectCallback callback);

}  // namespace engine

#endif  // FESK_ENGINE_MODULE_H_
