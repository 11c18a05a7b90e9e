// The value type-check binding: exact answers, from the engine's own type
// tests, to which kind of value a script holds, for kinds script cannot
// recognise reliably itself (boxed primitives, native errors, collection
// iterators, proxies, module namespaces, ...). Each method looks at its
// first argument only (undefined when there is none) and never throws.
// viewSize(value) is the byte length of a real typed array or data view
// and -1 for anything else, in one call.
#include "core/binding.h"
#include "core/binding_methods.h"
#include "core/environment.h"
#include "process/process_bindings.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

#define FESK_TYPE_CHECKS(V)                      \
  V(External, isExternal)                        \
  V(Date, isDate)                                \
  V(ArgumentsObject, isArgumentsObject)          \
  V(BigIntObject, isBigIntObject)                \
  V(BooleanObject, isBooleanObject)              \
  V(NumberObject, isNumberObject)                \
  V(StringObject, isStringObject)                \
  V(SymbolObject, isSymbolObject)                \
  V(NativeError, isNativeError)                  \
  V(RegExp, isRegExp)                            \
  V(AsyncFunction, isAsyncFunction)              \
  V(GeneratorFunction, isGeneratorFunction)      \
  V(GeneratorObject, isGeneratorObject)          \
  V(Promise, isPromise)                          \
  V(Map, isMap)                                  \
  V(Set, isSet)                                  \
  V(MapIterator, isMapIterator)                  \
  V(SetIterator, isSetIterator)                  \
  V(WeakMap, isWeakMap)                          \
  V(WeakSet, isWeakSet)                          \
  V(ArrayBuffer, isArrayBuffer)                  \
  V(DataView, isDataView)                        \
  V(SharedArrayBuffer, isSharedArrayBuffer)      \
  V(Proxy, isProxy)                              \
  V(ModuleNamespaceObject, isModuleNamespaceObject) \
  V(NativeDataGetter, isNativeDataGetter)

#define V(test, name) \
  void Is##test(const Info& info) { info.GetReturnValue().Set(info[0]->Is##test()); }
FESK_TYPE_CHECKS(V)
#undef V

void IsAnyArrayBuffer(const Info& info) {
  info.GetReturnValue().Set(info[0]->IsArrayBuffer() || info[0]->IsSharedArrayBuffer());
}

void IsBoxedPrimitive(const Info& info) {
  engine::Local<engine::Value> value = info[0];
  info.GetReturnValue().Set(value->IsNumberObject() || value->IsStringObject() ||
                            value->IsBooleanObject() || value->IsBigIntObject() ||
                            value->IsSymbolObject());
}

const BindingMethod kMethods[] = {
#define V(test, name) {#name, Is##test, true},
    FESK_TYPE_CHECKS(V)
#undef V
    {"isAnyArrayBuffer", IsAnyArrayBuffer, true},
    {"isBoxedPrimitive", IsBoxedPrimitive, true},
};

// Not a host callback: the engine's own native, for the argument checks
// that run on every read and write.
void InstallViewSize(Environment* env, engine::Local<engine::Object> target) {
  engine::Local<engine::Function> view_size;
  if (!engine::ArrayBufferView::NewByteLengthFunction(env->context()).ToLocal(&view_size)) return;
  DefineReadOnlyProperty(env->context(), target, "viewSize", view_size);
}

const BindingMember kMembers[] = {
    BindingInclude(kMethods),
    BindingInstall(InstallViewSize),
};

}  // namespace

FESK_BINDING(types, kMembers);

}  // namespace fesk
