// What every binding uses to install its native functions and to find the
// environment a call belongs to.
//
// The installers make functions that refuse to be called as constructors;
// prototype methods also check their receiver against the class template,
// so a method of one class refuses objects of another before the callback
// runs. The lookups return null instead of failing, so that code reached
// from a context without an environment (another embedder's) can test it.
#ifndef FESK_CORE_BINDING_METHODS_H_
#define FESK_CORE_BINDING_METHODS_H_

#include <cstddef>

#include "core/binding_table.h"
#include "engine/engine.h"

namespace fesk {

class Environment;

// A table of methods is a binding table (binding_table.h) that holds only
// methods.
using BindingMethod = BindingMember;

// Installs every entry of `table` on `object` / on `tmpl`'s prototype, in
// table order (the order script sees the properties in). `data` is what
// each object method's callback receives as its data.
inline void SetObjectMethods(Environment* env, engine::Local<engine::Object> object,
                             BindingTable table,
                             engine::Local<engine::Value> data = engine::Local<engine::Value>()) {
  // A table of methods has no guard, so it cannot fail.
  static_cast<void>(InstallMembers(env, object, table, data));
}
inline void SetPrototypeMethods(Environment* env, engine::Local<engine::FunctionTemplate> tmpl,
                                BindingTable table) {
  InstallPrototypeMembers(env, tmpl, table);
}

// A bare class template: no call handler, construction allowed, named
// `class_name`, inheriting `parent` when one is given. For tests' stand-in
// classes; a binding's classes are BindingClass specs (binding_table.h).
engine::Local<engine::FunctionTemplate> NewClassTemplate(
    Environment* env, const char* class_name,
    engine::Local<engine::FunctionTemplate> parent = engine::Local<engine::FunctionTemplate>());

// A read-only, non-deletable property (the constants bindings publish).
void DefineReadOnlyProperty(engine::Local<engine::Context> context,
                            engine::Local<engine::Object> target, const char* name,
                            engine::Local<engine::Value> value);

Environment* GetContextEnvironment(engine::Local<engine::Context> context);
Environment* GetIsolateEnvironment(engine::Isolate* isolate);
// The environment of the isolate's current context at the time of the call.
template <typename Info>
Environment* GetCallerEnvironment(const Info& info) {
  return GetIsolateEnvironment(info.GetIsolate());
}

// A binding's type test of an argument that its script half should already
// have refused: the test costs nothing, so a value that slipped past the
// script throws ERR_INVALID_ARG_TYPE (naming the argument's position and
// the type wanted) instead of aborting the process.
void ThrowArgumentTypeError(engine::Isolate* isolate, int index, const char* expected);
// A method called on an object in a state where it cannot run (closed, busy,
// not set up) throws ERR_METHOD_NOT_AVAILABLE saying `what`: the objects of
// bindings are reachable from user code.
void ThrowInvalidState(engine::Isolate* isolate, const char* what);
// The binding's count of its arguments: a call with fewer than `count`
// throws ERR_MISSING_ARGS.
void ThrowMissingArguments(engine::Isolate* isolate, int count);

}  // namespace fesk

// The binding's type test of argument `index`: unless `condition` holds,
// throws ERR_INVALID_ARG_TYPE naming the position and `expected`, and
// returns from the calling function with the optional last argument (a
// callback returning void gives none; a helper gives its failure value:
// false, -1, an empty Maybe). The caller has then an exception pending and
// must pass the failure on.
#define CHECK_ARG_IF(info, index, condition, expected, ...)                       \
  do {                                                                            \
    if (!(condition)) {                                                           \
      ::fesk::ThrowArgumentTypeError((info).GetIsolate(), index, expected);       \
      return __VA_ARGS__;                                                         \
    }                                                                             \
  } while (0)

// Unless the call has at least `count` arguments, throws ERR_MISSING_ARGS
// and returns as CHECK_ARG_IF does.
#define CHECK_ARG_COUNT(info, count, ...)                                         \
  do {                                                                            \
    if ((info).Length() < (count)) {                                              \
      ::fesk::ThrowMissingArguments((info).GetIsolate(), count);                  \
      return __VA_ARGS__;                                                         \
    }                                                                             \
  } while (0)

// The common form: info[index] passes `test` (IsString, IsUint8Array, ...),
// named after the test in the error.
#define CHECK_ARG(info, index, test, ...) \
  CHECK_ARG_IF(info, index, (info)[index]->test(), &#test[2], ##__VA_ARGS__)

#endif  // FESK_CORE_BINDING_METHODS_H_
