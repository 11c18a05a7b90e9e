// The binding loader; see binding_loader.h.
//
// Add-on load steps, under the load lock: open the file; take what it
// registered while opening (the pending slot); without a record, initialise
// through the plain symbol, then the C interface's symbol, then a record an
// earlier opening registered; a record must carry version 108 or -1 (else
// the plain symbol is the last way in) and, when context-aware add-ons are
// demanded, a context initialiser. Every failure closes the file again and
// throws; the library then leaves the environment's list.
#include "startup/binding_loader.h"

#include <uv.h>

#include <cstring>
#include <mutex>

#include "api/addon_init.h"
#include "core/assert.h"
#include "core/binding_methods.h"
#include "core/coded_errors.h"
#include "core/environment.h"
#include "core/external_refs.h"
#include "core/value_bytes.h"
#include "process/constants.h"
#include "startup/builtin_store.h"
#include "startup/options.h"

namespace fesk {

namespace {

// LoadLinkedBinding stores the exports object under this key of the module object and reads the
// key again after the initialiser has run.
constexpr char kLinkedExportsKey[] = "exports";
// This name and the next are answered by LoadInternalBinding itself, but only when the registry
// has no internal record of that name, so a registered binding would take precedence.
constexpr char kConstantsBinding[] = "constants";
constexpr char kSourcesBinding[] = "natives";

// Only leaves the exception pending; control comes back, so each caller has to return by itself.
void ThrowCoded(engine::Isolate* isolate, ErrorCode code, const std::string& message) {
  isolate->ThrowException(NewCodedError(isolate, code, message));
}

// Serialises opening add-on files and examining what they registered.
class AddonLoadLock {
 public:
  // Blocks until no other thread is inside the locked part of a load. An early return in LoadAddon
  // needs no unlock of its own, because the destructor does it.
  AddonLoadLock() { uv_mutex_lock(Mutex()); }
  ~AddonLoadLock() {
    // After Release the mutex may already belong to another thread, so it must not be unlocked a
    // second time.
    if (held_) uv_mutex_unlock(Mutex());
  }
  // Call it at most once per lock object: it unlocks without looking at held_, which only the
  // destructor reads.
  void Release() {
    uv_mutex_unlock(Mutex());
    held_ = false;
  }

 private:
  static uv_mutex_t* Mutex() {
    // Created on first use and never destroyed, so it stays usable until the process ends. The
    // local static makes concurrent first callers share one mutex.
    static uv_mutex_t* const mutex = [] {
      auto* created = new uv_mutex_t;
      CHECK_EQ(uv_mutex_init(created), 0);
      return created;
    }();
    return mutex;
  }
  bool held_ = true;
};

// Returns the first record whose name matches exactly, or null. Records are appended, so when two
// share a name the one linked earlier is found.
BindingModule* FindLinkedInEnvironment(Environment* env, const char* name) {
  uv_mutex_lock(env->bindings().linked_mutex());
  BindingModule* found = nullptr;
  for (BindingModule& record : env->bindings().linked()) {
    if (strcmp(record.moduleName, name) == 0) {
      found = &record;
      break;
    }
  }
  // The pointer stays usable after the unlock because the records are nodes of a std::list, which
  // later push_back calls do not move.
  uv_mutex_unlock(env->bindings().linked_mutex());
  return found;
}

// Runs the load steps on `library` (see the heading); true when the add-on
// was initialised, false with an exception pending.
[[nodiscard]] bool LoadAddon(Environment* env, AddonLibrary* library,
                             engine::Local<engine::Object> exports,
                             engine::Local<engine::Object> module) {
  engine::Isolate* isolate = env->isolate();
  engine::Local<engine::Context> context = env->context();
  // Held from before the file is opened until its record has been examined; the paths that run an
  // initialiser release it first.
  AddonLoadLock lock;
  bool opened = library->Open();
  // Taken before the result of Open is looked at, so the slot is emptied even when opening fails.
  // Otherwise a record left by the failed file would be taken for that of the next add-on this
  // thread loads.
  BindingModule* record = TakePendingAddonRecord();
  if (!opened) {
    // The loader's text names the file on this platform already; the name
    // is added only to a text that lacks it.
    std::string message = library->error_message();
    if (message.find(library->filename()) == std::string::npos) message += library->filename();
    ThrowCoded(isolate, ErrorCode::kAddonOpenFailed, message);
    return false;
  }

  if (record != nullptr) {
    // With contextAwareAddons set, a record offering only the plain registerFunction is refused
    // here, before any initialiser has run.
    if (record->contextRegisterFunction == nullptr && env->options()->contextAwareAddons) {
      library->Close();
      ThrowCoded(isolate, ErrorCode::kAddonNotContextAware,
                 "Loading an add-on that is not context-aware is refused "
                 "(--context-aware-addons)");
      return false;
    }
    // The record is tied to the library so that LookUpRecord can find it later. Opening a file
    // that is still loaded does not run its load-time code again, so such a load finds the pending
    // slot empty.
    record->libraryHandle = library->handle();
    library->RegisterRecord(record);
  } else {
    // Nothing was registered by this opening, so the exported symbols are tried, the plain one
    // first.
    if (auto init = reinterpret_cast<AddonInitFunction>(library->Symbol(kAddonInitSymbol))) {
      // The initialiser may load another add-on on this same thread, which would then wait for a
      // mutex the thread already holds.
      lock.Release();
      init(exports, module, context);
      // The plain initialiser returns nothing, so having called it counts as success.
      return true;
    }
    if (auto init = reinterpret_cast<CAddonInitFunction>(library->Symbol(kCAddonInitSymbol))) {
      lock.Release();
      // Unlike the plain initialiser, this one reports whether it worked. On false the file is
      // closed and no further error is thrown here.
      if (RunAddonModuleInit(exports, module, context, init)) return true;
      library->Close();
      return false;
    }
    record = library->LookUpRecord();
    // A record from an earlier opening is about to be initialised again, which is accepted only
    // through a context initialiser, whatever the options say.
    if (record == nullptr || record->contextRegisterFunction == nullptr) {
      library->Close();
      ThrowCoded(isolate, ErrorCode::kAddonNoModule,
                 FormatString("The add-on %s registered no module", library->filename()));
      return false;
    }
  }

  // Example: a record with version 93 is neither 108 nor -1, so its own initialisers are not used.
  // The plain symbol is tried, and without it the error names 93 as the found version and 108 as
  // the needed one.
  if (record->version != kAddonInterfaceVersion &&
      record->version != kStableAddonInterfaceVersion) {
    if (auto init = reinterpret_cast<AddonInitFunction>(library->Symbol(kAddonInitSymbol))) {
      lock.Release();
      init(exports, module, context);
      return true;
    }
    // Built before Close, because it reads record->version and the record may lie in memory that
    // belongs to the add-on file.
    std::string message = FormatString(
        "The add-on %s was built for add-on interface version %d; this fesk needs version %d",
        library->filename(), record->version, kAddonInterfaceVersion);
    library->Close();
    ThrowCoded(isolate, ErrorCode::kAddonOpenFailed, message);
    return false;
  }
  CHECK_EQ(record->flags & BindingBuiltinFlag, 0u);

  lock.Release();
  // When a record has both initialisers the context one wins; the plain one is not given the
  // context.
  if (record->contextRegisterFunction != nullptr) {
    record->contextRegisterFunction(exports, module, context, record->privateData);
  } else if (record->registerFunction != nullptr) {
    record->registerFunction(exports, module, record->privateData);
  } else {
    library->Close();
    ThrowCoded(isolate, ErrorCode::kAddonOpenFailed, "The add-on has no initialiser");
    return false;
  }
  return true;
}

}  // namespace

// Looks in the registry first, then tries the two names answered here, and otherwise throws
// kBindingNotFound. The caller gets the object through the return value, so a path that throws
// sets none.
void LoadInternalBinding(const engine::FunctionCallbackInfo<engine::Value>& info) {
  Environment* env = GetCallerEnvironment(info);
  engine::Isolate* isolate = info.GetIsolate();
  CHECK_ARG(info, 0, IsString);
  Utf8Text name(isolate, info[0]);
  BindingModule* record = ProcessBindingRegistry().FindInternal(name.out());
  if (record == nullptr && strcmp(name.out(), kConstantsBinding) == 0) {
    engine::Local<engine::Object> exports = engine::Object::New(isolate);
    // The constants object gets a null prototype, so that looking up an unknown constant cannot
    // find something inherited from Object.prototype. FromMaybe(false) makes an empty result fail
    // the check as well.
    CHECK(exports->SetPrototype(env->context(), engine::Null(isolate)).FromMaybe(false));
    BuildConstantsObject(isolate, exports);
    info.GetReturnValue().Set(exports);
    return;
  }
  if (record == nullptr && strcmp(name.out(), kSourcesBinding) == 0) {
    engine::Local<engine::Context> context = env->context();
    BuiltinSourceStore& store = GetBuiltinStore();
    engine::Local<engine::Object> exports = store.GetSourceObject(context);
    CHECK(exports->Set(context, env->isolate_data()->config_string(),
                       store.GetConfigString(isolate))
              .FromMaybe(false));
    info.GetReturnValue().Set(exports);
    return;
  }
  if (record == nullptr) {
    ThrowCoded(isolate, ErrorCode::kBindingNotFound,
               FormatString("No such binding: %s", name));
    return;
  }
  CHECK(record->flags & BindingInternalFlag);
  // An internal record must have the context initialiser and no plain one, since only the former
  // is called below.
  CHECK_NULL(record->registerFunction);
  CHECK_NOT_NULL(record->contextRegisterFunction);
  // Without a prototype, so that a setter user code put on Object.prototype
  // under the name of an export neither sees the binding's classes nor makes
  // the binding's set-up fail.
  engine::Local<engine::Object> exports =
      engine::Object::New(isolate, engine::Null(isolate), nullptr, nullptr, 0);
  // The module argument is undefined: an internal binding can only fill the exports object, not
  // replace it as a linked binding can.
  record->contextRegisterFunction(exports, engine::Undefined(isolate), env->context(),
                                  record->privateData);
  // Notes the record as loaded in this environment. The two names answered above have no record
  // and return before this line.
  env->bindings().loaded_internal().insert(record);
  info.GetReturnValue().Set(exports);
}

void LoadLinkedBinding(const engine::FunctionCallbackInfo<engine::Value>& info) {
  Environment* env = GetCallerEnvironment(info);
  engine::Isolate* isolate = info.GetIsolate();
  engine::Local<engine::Context> context = env->context();
  CHECK_ARG(info, 0, IsString);
  Utf8Text name(isolate, info[0]);

  BindingModule* record = nullptr;
  // The nearest environment wins: a name linked into both this environment and its parent resolves
  // to this one's record. The process-wide list is asked last.
  for (Environment* owner = env; owner != nullptr && record == nullptr;
       owner = owner->ParentEnvironment()) {
    record = FindLinkedInEnvironment(owner, name.out());
  }
  if (record == nullptr) record = ProcessBindingRegistry().FindLinked(name.out());
  if (record == nullptr) {
    ThrowCoded(isolate, ErrorCode::kBindingNotFound,
               FormatString("No such linked binding: %s", name));
    return;
  }
  // LinkBindingToEnvironment copies an embedder's record unchanged, so the embedder has to set the
  // linked flag in it.
  CHECK(record->flags & BindingLinkedFlag);

  engine::Local<engine::Object> module = engine::Object::New(isolate);
  engine::Local<engine::Object> exports = engine::Object::New(isolate);
  engine::Local<engine::String> exports_key =
      engine::String::NewFromUtf8(isolate, kLinkedExportsKey).ToLocalChecked();
  // Set before the initialiser runs, so that it can either fill this object or put another value
  // under module.exports.
  module->Set(context, exports_key, exports).Check();
  if (record->contextRegisterFunction != nullptr) {
    record->contextRegisterFunction(exports, module, context, record->privateData);
  } else if (record->registerFunction != nullptr) {
    record->registerFunction(exports, module, record->privateData);
  } else {
    ThrowCoded(isolate, ErrorCode::kBindingNotFound, "The linked binding has no initialiser");
    return;
  }
  engine::Local<engine::Value> result;
  // Reads the key again instead of returning the local exports, so a value the initialiser put in
  // its place is what the script receives.
  if (!module->Get(context, exports_key).ToLocal(&result)) return;
  info.GetReturnValue().Set(result);
}

void LoadAddonMethod(const engine::FunctionCallbackInfo<engine::Value>& info) {
  Environment* env = GetCallerEnvironment(info);
  engine::Isolate* isolate = info.GetIsolate();
  engine::Local<engine::Context> context = env->context();
  // Either the environment or its options can forbid add-ons; this is tested before any argument
  // is converted, so no user code runs first.
  if (env->no_native_addons() || !env->options()->addonsAllowed) {
    ThrowCoded(isolate, ErrorCode::kAddonsNotAllowed, "Loading native add-ons is not allowed");
    return;
  }
  if (info.Length() < 2) {
    ThrowCoded(isolate, ErrorCode::kMissingArgs,
               "The \"module\" and \"filename\" arguments must be given");
    return;
  }
  int32_t flags = 0;
  if (info.Length() > 2 && !info[2]->Int32Value(context).To(&flags)) {
    ThrowCoded(isolate, ErrorCode::kInvalidArgType, "The \"flags\" argument must be a number");
    return;
  }
  engine::Local<engine::Object> module;
  engine::Local<engine::Value> exports_value;
  engine::Local<engine::Object> exports;
  // The chain stops at the first step that fails. A module whose exports is null or undefined is
  // therefore turned away before the file is opened.
  if (!info[0]->ToObject(context).ToLocal(&module) ||
      !module->Get(context, env->isolate_data()->exports_string()).ToLocal(&exports_value) ||
      !exports_value->ToObject(context).ToLocal(&exports)) {
    return;
  }
  engine::Local<engine::String> filename_string;
  if (!info[1]->ToString(context).ToLocal(&filename_string)) return;
  Utf8Text filename(isolate, filename_string);

  std::list<AddonLibrary>& addons = env->bindings().addons();
  // The library is listed before it is loaded. A std::list keeps its address stable while the
  // initialiser loads further add-ons into the same list.
  addons.emplace_back(filename.ToString(), flags);
  if (!LoadAddon(env, &addons.back(), exports, module)) addons.pop_back();
}

void LinkBindingToEnvironment(Environment* env, const BindingModule& record) {
  CHECK_NOT_NULL(env);
  uv_mutex_lock(env->bindings().linked_mutex());
  std::list<BindingModule>& list = env->bindings().linked();
  // Must be taken before push_back, which changes what back() refers to. Linking A and then B
  // gives A.link == &B, so the chain runs from oldest to newest, the reverse of the process
  // registry.
  BindingModule* previous = list.empty() ? nullptr : &list.back();
  list.push_back(record);
  if (previous != nullptr) previous->link = &list.back();
  uv_mutex_unlock(env->bindings().linked_mutex());
}

// Only the pointers name and privateData are stored, so what they point to must stay alive for as
// long as the environment may look up or initialise the binding.
void LinkBindingToEnvironment(Environment* env, const char* name,
                              BindingContextRegisterFunction initializer, void* privateData) {
  LinkBindingToEnvironment(
      env, BindingModule{kAddonInterfaceVersion, BindingLinkedFlag, nullptr, nullptr, nullptr,
                         initializer, name, privateData, nullptr});
}

// RunLoadersScript turns both callbacks into script functions, so their addresses belong on the
// external reference list.
void RegisterBindingLoaderExternals(ExternalRefRegistry* registry) {
  registry->Push(LoadLinkedBinding);
  registry->Push(LoadInternalBinding);
}

}  // namespace fesk
