// Module records: the "module_records" binding gives the built-in module
// loader the engine's module records. Script makes a record from source
// text (or a synthetic one with a fixed export list), links it by handing
// each request to a resolver that returns a promise of another record,
// instantiates the graph, evaluates it under the same watchdogs as compiled
// scripts, and reads namespace, status, error and requests. The binding also
// installs the isolate's import() and import.meta hooks, which call the
// functions the loader registered.
//
// Easy to get wrong:
//  - the engine asks its resolve hook per referrer; the answer comes from
//    the referrer's resolve cache, which holds the resolver's promises only
//    from link to the record's own instantiation. A dependency is
//    instantiated as part of its root's graph, so only the root's cache is
//    emptied then;
//  - the engine has no synthetic modules: a synthetic record is a generated
//    module with one `var` per export name. Its body hands a setter to
//    native code through import.meta (reachable only from that generated
//    body), and only then do the evaluation steps run, once. Values set
//    before the body ran are kept and applied when the setter arrives;
//  - import() names its referrer by the kind and id in the host-defined
//    options; the object with that id may be gone (a collected compiled
//    script or function key), and then the referrer is undefined.
#include <atomic>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/assert.h"
#include "core/binding.h"
#include "core/binding_methods.h"
#include "core/binding_object.h"
#include "core/coded_errors.h"
#include "core/environment.h"
#include "core/memory_graph.h"
#include "core/per_isolate_data.h"
#include "core/source_line_decoration.h"
#include "core/value_bytes.h"
#include "engine/module.h"
#include "encoding/buffer_helpers.h"
#include "process/watchdogs.h"
#include "scripting/script_contexts.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

constexpr char kClassName[] = "ModuleRecord";
// Internal field slots of the record's script object. kFieldSteps holds a synthetic record's
// evaluation function until RunSyntheticSteps takes it out. kFieldCount is handed to kRecordClass
// as the number of slots, so a new field goes before it and kFieldCount has to grow with it.
enum Field { kFieldUrl = 2, kFieldSteps = 3, kFieldContext = 4, kFieldCount = 5 };

engine::Local<engine::String> Name(engine::Isolate* isolate, const char* text) {
  return engine::String::NewFromUtf8(isolate, text, engine::NewStringType::kInternalized)
      .ToLocalChecked();
}

std::string TextOf(engine::Isolate* isolate, engine::Local<engine::Value> value) {
  return Utf8Text(isolate, value).ToString();
}

// The format takes one %s, filled with the specifier. ResolveRequestedModule throws through here
// and then returns an empty handle, which tells the engine that the exception is pending.
void ThrowResolveError(engine::Isolate* isolate, const char* format, const std::string& specifier) {
  isolate->ThrowException(
      MakeCodedError(isolate, ErrorCode::kModuleNotResolved, format, specifier.c_str()));
}

void ThrowNoEnvironment(engine::Isolate* isolate) {
  isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kModuleEvaluationRefused,
                                         "Module code cannot run in a context without an "
                                         "environment"));
}

// A double-quoted script string literal of UTF-8 text.
std::string QuotedLiteral(const std::string& text) {
  std::string out = "\"";
  // Reading bytes as unsigned matters: where char is signed, a UTF-8 byte such as 0xC3 would be
  // negative, pass the c < 0x20 test and be escaped. Here bytes from 0x80 up are copied unchanged,
  // so multi-byte characters stay whole.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escape[8];
      snprintf(escape, sizeof(escape), "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The generated body of a synthetic record (see the heading).
std::string SyntheticSource(const std::vector<std::string>& names) {
  // For the names default and "a b" the result is: var $0, $1; then export { $0 as "default", $1
  // as "a b" }; then import.meta.attach(function (i, v) { switch (i) { case 0: $0 = v; break; case
  // 1: $1 = v; break; } }); The locals are numbered, so an export name need not be a valid
  // identifier.
  std::string vars;
  std::string exports;
  std::string cases;
  for (size_t i = 0; i < names.size(); ++i) {
    std::string local = "$" + std::to_string(i);
    vars += (i == 0 ? "var " : ", ") + local;
    exports += (i == 0 ? "" : ", ") + local + " as " + QuotedLiteral(names[i]);
    cases += "case " + std::to_string(i) + ": " + local + " = v; break; ";
  }
  std::string source;
  // With no names there is neither a var nor an export statement, because a bare semicolon list
  // would be pointless. The attach call is still generated, so the evaluation steps run for a
  // synthetic record without exports too.
  if (!names.empty()) source = vars + ";\nexport { " + exports + " };\n";
  source += "import.meta.attach(function (i, v) { switch (i) { " + cases + "} });\n";
  return source;
}

// Ties one engine module to its script object. The expected order is New, Link, a wait by the
// caller until the promises from Link are fulfilled, Instantiate, then Evaluate. Each live record
// is listed in the environment's referrer maps, which is how the static engine hooks get from an
// engine module or an id back to the record.
class ModuleRecord final : public BindingObject {
 public:
  ModuleRecord(Environment* env, engine::Local<engine::Object> object,
               engine::Local<engine::Module> module, engine::Local<engine::Context> context,
               VmContext* vm, uint32_t id)
      : BindingObject(env, object), vm_(vm), id_(id) {
    engine::Isolate* isolate = env->isolate();
    module_.Reset(isolate, module);
    context_.Reset(isolate, context);
    hash_ = module->GetIdentityHash();
    // Two indexes for two callers: OnDynamicImport knows the id from the host-defined options,
    // while FromModule has just an engine module and starts from its identity hash. The destructor
    // must undo both entries, as the maps hold plain pointers.
    env->script_ids().referrers().modules[id_] = this;
    env->script_ids().referrers().modules_by_hash.emplace(hash_, this);
  }

  ~ModuleRecord() override {
    ReferrerMaps& maps = env()->script_ids().referrers();
    maps.modules.erase(id_);
    auto range = maps.modules_by_hash.equal_range(hash_);
    // Other records can share this identity hash, so erasing by key would drop their entries as
    // well. Just the entry pointing at this record goes, and the loop must stop there because the
    // erase invalidates the iterator.
    for (auto it = range.first; it != range.second; ++it) {
      if (it->second == this) {
        maps.modules_by_hash.erase(it);
        break;
      }
    }
  }

  // Finds the record of an engine module, or null if there is none. Identity hashes are not
  // unique, so the hash merely narrows the search and the handle comparison decides.
  static ModuleRecord* FromModule(Environment* env, engine::Local<engine::Module> module) {
    auto range = env->script_ids().referrers().modules_by_hash.equal_range(module->GetIdentityHash());
    for (auto it = range.first; it != range.second; ++it) {
      auto* record = static_cast<ModuleRecord*>(it->second);
      if (record->module_ == module) return record;
    }
    return nullptr;
  }

  engine::Local<engine::Module> module() const { return module_.Get(env()->isolate()); }
  engine::Local<engine::Context> context() const { return context_.Get(env()->isolate()); }
  bool synthetic() const { return synthetic_; }

  // ---- Construction --------------------------------------------------------

  static void New(const Info& info) {
    // Arguments are the url, a sandbox object or undefined, and then one of two forms: an array of
    // export names with a steps function, or source text with line offset, column offset and
    // optional code cache. Whether the third argument is an array picks the form.
    Environment* env = GetCallerEnvironment(info);
    engine::Isolate* isolate = info.GetIsolate();
    CHECK_ARG_COUNT(info, 3);
    CHECK_ARG(info, 0, IsString);
    engine::Local<engine::Object> that = info.This();
    engine::Local<engine::Context> context;
    VmContext* vm = nullptr;
    // A sandbox object selects its own context. Without one the module belongs to the context in
    // which the new object was created, falling back to the environment's context if the engine
    // cannot name it.
    if (info[1]->IsObject()) {
      vm = ContextFromSandbox(env, info[1].As<engine::Object>());
      CHECK_NOT_NULL(vm);
      context = vm->context();
      if (context.IsEmpty()) return;
    } else {
      CHECK_ARG(info, 1, IsUndefined);
      if (!that->GetCreationContext().ToLocal(&context)) context = env->context();
    }
    const bool synthetic = info[2]->IsArray();
    std::vector<std::string> names;
    engine::Local<engine::String> text;
    int line_offset = 0;
    int column_offset = 0;
    engine::ScriptCompiler::CachedData* cached = nullptr;
    if (synthetic) {
      CHECK_ARG(info, 3, IsFunction);
      engine::Local<engine::Array> list = info[2].As<engine::Array>();
      for (uint32_t i = 0; i < list->Length(); ++i) {
        engine::Local<engine::Value> name;
        // Reading an element can run script, so it can fail; the exception is then pending and New
        // returns without having made anything.
        if (!list->Get(context, i).ToLocal(&name)) return;
        CHECK(name->IsString());
        names.push_back(TextOf(isolate, name));
      }
      std::string source = SyntheticSource(names);
      if (!engine::String::NewFromUtf8(isolate, source.data(), engine::NewStringType::kNormal,
                                       static_cast<int>(source.size()))
               .ToLocal(&text)) {
        return;
      }
    } else {
      CHECK_ARG(info, 2, IsString);
      text = info[2].As<engine::String>();
      CHECK_ARG(info, 3, IsNumber);
      CHECK_ARG(info, 4, IsNumber);
      // A failed conversion counts as offset 0.
      line_offset = info[3]->Int32Value(context).FromMaybe(0);
      column_offset = info[4]->Int32Value(context).FromMaybe(0);
      CHECK_ARG_IF(info, 5, info[5]->IsUndefined() || info[5]->IsArrayBufferView(),
                   "ArrayBufferView or undefined");
      if (info[5]->IsArrayBufferView()) cached = CopyCachedData(info[5]);
    }

    // Drawn before compiling because the id is baked into the module's origin, where a later
    // import() finds it. The same id must go to the constructor below, or OnDynamicImport would
    // look up the wrong referrer. A failed compile just leaves the id unused.
    const uint32_t id = env->script_ids().NextModuleId();
    engine::Local<engine::Module> module;
    {
      NoAbortScope no_abort(env);
      engine::TryCatch try_catch(isolate);
      engine::Context::Scope scope(context);
      engine::ScriptOrigin origin(isolate, info[0], line_offset, column_offset, true, -1,
                                  engine::Local<engine::Value>(), false, false, true,
                                  ReferrerOptions(isolate, kReferrerModule, id));
      engine::ScriptCompiler::Source source(text, origin, cached);
      if (!engine::Module::Compile(isolate, &source).ToLocal(&module)) {
        // The local TryCatch would swallow the syntax error, so it is decorated with its source
        // line and rethrown to the caller. A termination is left alone, since it is not an error
        // that script should see.
        if (try_catch.HasCaught() && !try_catch.HasTerminated()) {
          CHECK(!try_catch.Message().IsEmpty());
          CHECK(!try_catch.Exception().IsEmpty());
          DecorateWithSourceLine(env, try_catch.Exception(), try_catch.Message(),
                                 DecorationMode::kModule);
          try_catch.ReThrow();
        }
        return;
      }
      // The engine can compile from the text even when it refuses the cache, so a module exists at
      // this point. It is dropped and reported as an error instead, so the caller learns that its
      // cache does not fit.
      if (cached != nullptr && source.GetCachedData()->rejected) {
        isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kModuleCacheRejected,
                                               "The code cache was made for other source "
                                               "text"));
        try_catch.ReThrow();
        return;
      }
    }
    // The url has to be set before the object is frozen below. This is also the last step that can
    // return early: the record is created after it, so a failed New leaves no entry in the
    // referrer maps.
    if (that->Set(context, env->isolate_data()->url_string(), info[0]).IsNothing()) return;

    auto* record = new ModuleRecord(env, that, module, context, vm, id);
    that->SetInternalField(kFieldUrl, info[0]);
    that->SetInternalField(kFieldSteps, synthetic ? info[3] : engine::Undefined(isolate));
    that->SetInternalField(kFieldContext, engine::Undefined(isolate));
    record->synthetic_ = synthetic;
    record->export_names_ = std::move(names);
    (void)that->SetIntegrityLevel(context, engine::IntegrityLevel::kFrozen);
    info.GetReturnValue().Set(that);
  }

  // ---- Linking -------------------------------------------------------------

  static void Link(const Info& info) {
    // Calls the resolver once for each request, in the module's order, and returns the promises in
    // that same order. It does not wait for them: the caller must let them fulfil before
    // Instantiate, as ResolveRequestedModule accepts fulfilled promises only.
    ModuleRecord* self = Unwrap<ModuleRecord>(info.This());
    if (self == nullptr) return;
    CHECK_ARG_COUNT(info, 1);
    CHECK_ARG(info, 0, IsFunction);
    // A second call returns undefined and leaves the cache as it is. The flag is set before the
    // resolver runs, so a resolver that calls link on the same record does not start the loop
    // again.
    if (self->linked_) return;
    self->linked_ = true;
    Environment* env = self->env();
    engine::Isolate* isolate = env->isolate();
    engine::Local<engine::Context> context = self->context();
    engine::Local<engine::Module> module = self->module();
    engine::Local<engine::Function> resolver = info[0].As<engine::Function>();
    const int count = module->GetModuleRequestsLength();
    std::vector<engine::Local<engine::Value>> promises;
    for (int i = 0; i < count; ++i) {
      engine::Local<engine::String> specifier = module->GetModuleRequest(i);
      std::string key = TextOf(isolate, specifier);
      // The second argument is a fresh empty object with a null prototype, so the resolver cannot
      // pick up inherited properties from it.
      engine::Local<engine::Value> argv[] = {
          specifier, engine::Object::New(isolate, engine::Null(isolate), nullptr, nullptr, 0)};
      engine::Local<engine::Value> result;
      if (!resolver->Call(context, info.This(), 2, argv).ToLocal(&result)) return;
      if (!result->IsPromise()) {
        isolate->ThrowException(MakeCodedError(
            isolate, ErrorCode::kModuleLinkFailed,
            "The resolver did not return a promise for the request '%s'", key.c_str()));
        return;
      }
      // Keyed by the specifier's UTF-8 text, the same conversion ResolveRequestedModule applies to
      // its lookup key; the two must stay alike. If a specifier came up twice, the later promise
      // would replace the earlier one here, while the returned array would hold both.
      self->resolve_cache_[key].Reset(isolate, result.As<engine::Promise>());
      promises.push_back(result);
    }
    info.GetReturnValue().Set(engine::Array::New(isolate, promises.data(), promises.size()));
  }

  static engine::MaybeLocal<engine::Module> ResolveRequestedModule(
      engine::Local<engine::Context> context, engine::Local<engine::String> specifier,
      engine::Local<engine::Module> referrer) {
    // The engine calls this synchronously from InstantiateModule, once it needs the target of a
    // request. It cannot wait for a promise, so each lookup that does not lead to a finished
    // record becomes a kModuleNotResolved error and makes the instantiation fail.
    engine::Isolate* isolate = engine::Isolate::GetCurrent();
    Environment* env = Environment::FromContext(context);
    if (env == nullptr) {
      ThrowNoEnvironment(isolate);
      return {};
    }
    std::string key = TextOf(isolate, specifier);
    ModuleRecord* record = FromModule(env, referrer);
    if (record == nullptr) {
      ThrowResolveError(isolate, "The module importing '%s' has no record", key);
      return {};
    }
    auto it = record->resolve_cache_.find(key);
    if (it == record->resolve_cache_.end()) {
      ThrowResolveError(isolate, "The request '%s' was not linked", key);
      return {};
    }
    engine::Local<engine::Promise> promise = it->second.Get(isolate);
    // Pending and rejected promises both stop here. Result is read below only after this check,
    // when it is the value the promise was fulfilled with.
    if (promise->State() != engine::Promise::kFulfilled) {
      ThrowResolveError(isolate, "The request '%s' is still being linked", key);
      return {};
    }
    engine::Local<engine::Value> found = promise->Result();
    // The promise may be fulfilled with any script value, as the resolver is script. Unwrap
    // filters out what is not a record, and the null check turns that into an error.
    ModuleRecord* target = Unwrap<ModuleRecord>(found);
    if (target == nullptr) {
      ThrowResolveError(isolate, "The request '%s' was not linked to a module record", key);
      return {};
    }
    return target->module();
  }

  static void Instantiate(const Info& info) {
    // Instantiates this record and, through ResolveRequestedModule, the modules it reaches that
    // are not instantiated yet. Those need to have been linked as well, since each request is
    // looked up in the cache of the record that makes it.
    ModuleRecord* self = Unwrap<ModuleRecord>(info.This());
    if (self == nullptr) return;
    Environment* env = self->env();
    engine::Isolate* isolate = env->isolate();
    engine::TryCatch try_catch(isolate);
    (void)self->module()->InstantiateModule(self->context(), ResolveRequestedModule);
    // Emptied after success and failure alike, releasing the strong handles on the promises. It
    // must come after InstantiateModule, which reads the cache while it runs.
    self->resolve_cache_.clear();
    if (try_catch.HasCaught() && !try_catch.HasTerminated()) {
      CHECK(!try_catch.Exception().IsEmpty());
      if (!try_catch.Message().IsEmpty()) {
        DecorateWithSourceLine(env, try_catch.Exception(), try_catch.Message(),
                               DecorationMode::kModule);
      }
      try_catch.ReThrow();
    }
  }

  // ---- Evaluation ----------------------------------------------------------

  static void Evaluate(const Info& info) {
    // Takes a timeout, where -1 means none, and whether an interrupt signal should stop the run.
    // Returns what the engine's Evaluate returns, or leaves an exception pending.
    ModuleRecord* self = Unwrap<ModuleRecord>(info.This());
    if (self == nullptr) return;
    CHECK_ARG_COUNT(info, 2);
    CHECK_ARG(info, 0, IsNumber);
    CHECK_ARG(info, 1, IsBoolean);
    Environment* env = self->env();
    engine::Isolate* isolate = env->isolate();
    engine::Local<engine::Context> context = self->context();
    const int64_t timeout = info[0]->IntegerValue(context).FromMaybe(-1);
    const bool break_on_sigint = info[1]->IsTrue();
    // Null for a record made without a sandbox; its promise jobs are then not drained here.
    engine::MicrotaskQueue* queue = self->vm_ == nullptr ? nullptr : self->vm_->microtask_queue();

    NoAbortScope no_abort(env);
    engine::TryCatch try_catch(isolate);
    // Declared outside the inner block because the watchdogs keep pointers to these flags and so
    // must be destroyed first.
    std::atomic<bool> timed_out{false};
    std::atomic<bool> interrupted{false};
    engine::MaybeLocal<engine::Value> result;
    {
      std::optional<TimeoutWatchdog> watchdog;
      std::optional<SigintWatchdog> sigint;
      if (timeout != -1) watchdog.emplace(isolate, static_cast<uint64_t>(timeout), &timed_out);
      if (break_on_sigint) sigint.emplace(isolate, &interrupted);
      result = self->module()->Evaluate(context);
      // Drained while the watchdogs are still armed, so an endless chain of promise jobs in that
      // queue is subject to the timeout and the signal too. For the same reason the resets below
      // must stay after this line.
      if (!result.IsEmpty() && queue != nullptr) queue->PerformCheckpoint(isolate);
      sigint.reset();
      watchdog.reset();
    }
    if (result.IsEmpty()) CHECK(try_catch.HasCaught() || try_catch.HasTerminated() ||
                                timed_out || interrupted);
    // Tested before the result, because a watchdog may fire during the checkpoint, when Evaluate
    // has already returned a value. That run is reported as stopped, not as successful.
    if (timed_out || interrupted) {
      // A worker being stopped keeps its termination: cancelling it here would let script run on
      // in a thread that is meant to end.
      if (!env->is_main_thread() && env->is_stopping()) return;
      // The order counts: the termination is cancelled and the TryCatch cleared before the new
      // error is thrown, so that the TryCatch holds the stop error and ReThrow passes that one on
      // rather than the termination.
      isolate->CancelTerminateExecution();
      try_catch.Reset();
      ThrowRunStopped(isolate, timed_out, timeout);
      try_catch.ReThrow();
      return;
    }
    if (!try_catch.HasCaught() && !result.IsEmpty()) {
      info.GetReturnValue().Set(result.ToLocalChecked());
      return;
    }
    if (try_catch.HasCaught() && !try_catch.HasTerminated()) try_catch.ReThrow();
  }

  // ---- Synthetic records ---------------------------------------------------

  // import.meta.attach(setter) in a synthetic record's generated body.
  static void Attach(const Info& info) {
    CHECK(info.Data()->IsObject());
    ModuleRecord* self = Unwrap<ModuleRecord>(info.Data().As<engine::Object>());
    // Only the first call counts; a later one finds the setter in place and does nothing, so the
    // steps are not started again.
    if (self == nullptr || !self->setter_.IsEmpty()) return;
    CHECK_ARG(info, 0, IsFunction);
    engine::Isolate* isolate = info.GetIsolate();
    engine::Local<engine::Context> context = self->context();
    engine::Local<engine::Function> setter = info[0].As<engine::Function>();
    // Stored before the kept values are applied and the steps run, so a setExport call made by the
    // steps goes straight to the module's variables instead of into pending_.
    self->setter_.Reset(isolate, setter);
    std::vector<std::pair<int, engine::Global<engine::Value>>> pending;
    pending.swap(self->pending_);
    // Applied in the order they were set, so the last value wins. If export 0 was set to 1 and
    // then to 2, the setter runs with (0, 1) and (0, 2), and the variable ends as 2. A failing
    // setter call returns before the steps run.
    for (auto& entry : pending) {
      engine::Local<engine::Value> argv[] = {engine::Integer::New(isolate, entry.first),
                                             entry.second.Get(isolate)};
      if (setter->Call(context, engine::Undefined(isolate), 2, argv).IsEmpty()) return;
    }
    // A failure leaves its exception pending for the caller.
    static_cast<void>(RunSyntheticSteps(self));
  }

  // Runs the evaluation steps once; false with the exception pending.
  [[nodiscard]] static bool RunSyntheticSteps(ModuleRecord* self) {
    engine::Isolate* isolate = self->env()->isolate();
    engine::Local<engine::Object> object = self->object();
    engine::Local<engine::Value> steps = object->GetInternalField(kFieldSteps);
    // Cleared before the call, so the steps cannot be entered twice, even if they fail or lead
    // back here. An empty slot then counts as success.
    object->SetInternalField(kFieldSteps, engine::Undefined(isolate));
    if (!steps->IsFunction()) return true;
    engine::TryCatch try_catch(isolate);
    engine::Local<engine::Value> ignored;
    if (!steps.As<engine::Function>()->Call(self->context(), object, 0, nullptr)
             .ToLocal(&ignored)) {
      if (try_catch.HasCaught() && !try_catch.HasTerminated()) try_catch.ReThrow();
      return false;
    }
    return true;
  }

  static void SetExport(const Info& info) {
    // Gives an export its value, before or after the module body ran. Importers see a later change
    // too, because the setter assigns the exported variable itself and module exports are live
    // bindings.
    ModuleRecord* self = Unwrap<ModuleRecord>(info.This());
    if (self == nullptr) return;
    CHECK(self->synthetic_);
    CHECK_ARG_COUNT(info, 2);
    CHECK_ARG(info, 0, IsString);
    engine::Isolate* isolate = info.GetIsolate();
    std::string name = TextOf(isolate, info[0]);
    int index = -1;
    // The position in export_names_ is the case number in the generated switch, so the list must
    // keep the order SyntheticSource was given.
    for (size_t i = 0; i < self->export_names_.size(); ++i) {
      if (self->export_names_[i] == name) index = static_cast<int>(i);
    }
    if (index == -1) {
      std::string message = "Export '" + name + "' is not defined in the module";
      isolate->ThrowException(engine::Exception::ReferenceError(
          engine::String::NewFromUtf8(isolate, message.c_str()).ToLocalChecked()));
      return;
    }
    if (self->setter_.IsEmpty()) {
      self->pending_.emplace_back(index, engine::Global<engine::Value>(isolate, info[1]));
      return;
    }
    engine::Local<engine::Value> argv[] = {engine::Integer::New(isolate, index), info[1]};
    (void)self->setter_.Get(isolate)->Call(self->context(), engine::Undefined(isolate), 2, argv);
  }

  // ---- Queries -------------------------------------------------------------

  static void MakeCodeCache(const Info& info) {
    ModuleRecord* self = Unwrap<ModuleRecord>(info.This());
    if (self == nullptr) return;
    CHECK(!self->synthetic_);
    engine::Local<engine::Module> module = self->module();
    // Passes for statuses 0 to 2, uninstantiated up to instantiated. The cache has to be made
    // before evaluation starts.
    CHECK_LE(module->GetStatus(), engine::Module::kInstantiated);
    Environment* env = self->env();
    std::unique_ptr<engine::ScriptCompiler::CachedData> cache(module->CreateCodeCache());
    engine::Local<engine::Uint8Array> buffer;
    if (CodeCacheBuffer(env, std::move(cache)).ToLocal(&buffer)) info.GetReturnValue().Set(buffer);
  }

  static void GetNamespace(const Info& info) {
    ModuleRecord* self = Unwrap<ModuleRecord>(info.This());
    if (self == nullptr) return;
    engine::Local<engine::Module> module = self->module();
    engine::Module::Status status = module->GetStatus();
    // The namespace object exists only once instantiation is done, so asking earlier throws.
    // Evaluation is not required: exports that have no value yet are simply not filled in.
    if (status == engine::Module::kUninstantiated || status == engine::Module::kInstantiating) {
      engine::Isolate* isolate = info.GetIsolate();
      isolate->ThrowException(engine::Exception::Error(Name(
          isolate, "The module must be instantiated before its namespace can be read")));
      return;
    }
    info.GetReturnValue().Set(module->GetModuleNamespace());
  }

  static void GetStatus(const Info& info) {
    ModuleRecord* self = Unwrap<ModuleRecord>(info.This());
    if (self == nullptr) return;
    info.GetReturnValue().Set(static_cast<int32_t>(self->module()->GetStatus()));
  }

  static void GetError(const Info& info) {
    ModuleRecord* self = Unwrap<ModuleRecord>(info.This());
    if (self == nullptr) return;
    info.GetReturnValue().Set(self->module()->GetException());
  }

  static void ListRequestSpecifiers(const Info& info) {
    // Gives the specifiers in the order Link hands them to the resolver, so index i here matches
    // index i of the array Link returns.
    ModuleRecord* self = Unwrap<ModuleRecord>(info.This());
    if (self == nullptr) return;
    engine::Local<engine::Module> module = self->module();
    std::vector<engine::Local<engine::Value>> list;
    for (int i = 0; i < module->GetModuleRequestsLength(); ++i) {
      list.push_back(module->GetModuleRequest(i));
    }
    info.GetReturnValue().Set(engine::Array::New(info.GetIsolate(), list.data(), list.size()));
  }

  // ---- Engine hooks --------------------------------------------------------

  static engine::MaybeLocal<engine::Promise> OnDynamicImport(
      engine::Local<engine::Context> context, engine::Local<engine::Data> options,
      engine::Local<engine::Value> resource_name, engine::Local<engine::String> specifier) {
    (void)resource_name;
    // Runs for each import() expression. It finds the object that contains the import, hands it
    // with the specifier to the loader's callback, and returns the callback's promise to the
    // engine.
    engine::Isolate* isolate = engine::Isolate::GetCurrent();
    Environment* env = Environment::FromContext(context);
    if (env == nullptr) {
      ThrowNoEnvironment(isolate);
      return {};
    }
    // Code compiled without our referrer options gets a rejected promise, not a thrown exception,
    // so the importing script can handle it like any failed import().
    if (options.IsEmpty() || !options->IsValue() || !options.As<engine::Value>()->IsArray() ||
        options.As<engine::Array>()->Length() != kReferrerSlots) {
      engine::Local<engine::Promise::Resolver> resolver;
      if (!engine::Promise::Resolver::New(context).ToLocal(&resolver)) return {};
      (void)resolver->Reject(context, engine::Exception::TypeError(
                                          Name(isolate, "Invalid host defined options")));
      return resolver->GetPromise();
    }
    engine::Local<engine::Array> slots = options.As<engine::Array>();
    engine::Local<engine::Value> kind_value;
    engine::Local<engine::Value> id_value;
    if (!slots->Get(context, 8).ToLocal(&kind_value) ||
        !slots->Get(context, 9).ToLocal(&id_value)) {
      return {};
    }
    const int32_t kind = kind_value->Int32Value(context).FromJust();
    const uint32_t id = id_value->Uint32Value(context).FromJust();
    ReferrerMaps& maps = env->script_ids().referrers();
    std::unordered_map<uint32_t, BindingObject*>* map = nullptr;
    switch (kind) {
      case kReferrerScript: map = &maps.scripts; break;
      case kReferrerModule: map = &maps.modules; break;
      case kReferrerFunction: map = &maps.functions; break;
      default: CHECK(false && "unknown referrer kind");
    }
    engine::Local<engine::Value> referrer = engine::Undefined(isolate);
    // Two ways for the referrer to be gone: the entry was erased, or the entry is there but its
    // script object is not. Both leave referrer undefined, and the import still goes ahead.
    auto it = map->find(id);
    if (it != map->end() && it->second->has_object()) referrer = it->second->object();

    engine::Local<engine::Function> callback = env->module_import_callback();
    // Holds because InstallDynamicImportHook stores the callback before it sets this hook.
    CHECK(!callback.IsEmpty());
    engine::Local<engine::Value> argv[] = {
        referrer, specifier,
        engine::Object::New(isolate, engine::Null(isolate), nullptr, nullptr, 0)};
    engine::Local<engine::Value> result;
    if (!callback->Call(context, engine::Undefined(isolate), 3, argv).ToLocal(&result)) return {};
    CHECK(result->IsPromise());
    return result.As<engine::Promise>();
  }

  // import.meta of a record: the synthetic records' own functions, or what
  // the loader's import.meta function adds.
  static void OnImportMetaCreate(engine::Local<engine::Context> context,
                                 engine::Local<engine::Module> module,
                                 engine::Local<engine::Object> meta);

  void MemoryInfo(MemoryGraph* graph) const override {
    graph->TrackTextKeyedHandles("resolve_cache", resolve_cache_);
  }
  const char* MemoryInfoName() const override { return kClassName; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  // Raises the no-abort depth for its life.
  struct NoAbortScope {
    // The depth is a counter, not a flag, so scopes nest. If evaluating one record compiles
    // another, the depth goes 0, 1, 2, 1, 0, and the inner scope's end does not cancel the outer
    // one.
    explicit NoAbortScope(Environment* env) : env(env) {
      env->set_no_abort_depth(env->no_abort_depth() + 1);
    }
    ~NoAbortScope() { env->set_no_abort_depth(env->no_abort_depth() - 1); }
    Environment* env;
  };

  engine::Global<engine::Module> module_;
  engine::Global<engine::Context> context_;
  VmContext* const vm_;
  const uint32_t id_;
  // Kept from construction so that the destructor looks in the same bucket the constructor filled,
  // without asking the module again.
  int hash_ = 0;
  bool synthetic_ = false;
  bool linked_ = false;
  // Specifier text to the resolver's promise. Filled by Link, read by ResolveRequestedModule and
  // emptied by Instantiate.
  std::unordered_map<std::string, engine::Global<engine::Promise>> resolve_cache_;
  std::vector<std::string> export_names_;
  // Empty until the generated body calls attach. SetExport takes that as the sign that the body
  // has not run yet.
  engine::Global<engine::Function> setter_;
  // Export index and value of each setExport call made before the setter arrived, in call order.
  // Nothing is added once setter_ is set.
  std::vector<std::pair<int, engine::Global<engine::Value>>> pending_;
};

void InstallDynamicImportHook(const Info& info) {
  // The callback is stored before the engine hook is set, as OnDynamicImport checks that it is
  // there.
  Environment* env = GetCallerEnvironment(info);
  CHECK_ARG_COUNT(info, 1);
  CHECK_ARG(info, 0, IsFunction);
  env->set_module_import_callback(info[0].As<engine::Function>());
  engine::SetHostImportModuleDynamicallyCallback(info.GetIsolate(),
                                                 ModuleRecord::OnDynamicImport);
}

void InstallImportMetaHook(const Info& info) {
  Environment* env = GetCallerEnvironment(info);
  CHECK_ARG_COUNT(info, 1);
  CHECK_ARG(info, 0, IsFunction);
  env->set_module_meta_callback(info[0].As<engine::Function>());
  engine::SetHostInitializeImportMetaObjectCallback(info.GetIsolate(),
                                                    ModuleRecord::OnImportMetaCreate);
}

const BindingMethod kMethods[] = {
    {"installDynamicImportHook", InstallDynamicImportHook},
    {"installImportMetaHook", InstallImportMetaHook},
};

const BindingMethod kRecordMethods[] = {
    {"link", ModuleRecord::Link},
    {"instantiate", ModuleRecord::Instantiate},
    {"evaluate", ModuleRecord::Evaluate},
    {"setExport", ModuleRecord::SetExport},
    {"createCachedData", ModuleRecord::MakeCodeCache, true},
    {"getNamespace", ModuleRecord::GetNamespace, true},
    {"getStatus", ModuleRecord::GetStatus, true},
    {"getError", ModuleRecord::GetError, true},
    {"getRequests", ModuleRecord::ListRequestSpecifiers, true},
};

// The functions of a synthetic record's import.meta (each takes one
// argument).
const BindingMethod kSyntheticMetaMethods[] = {
    {"attach", ModuleRecord::Attach},
};

void ModuleRecord::OnImportMetaCreate(engine::Local<engine::Context> context,
                                      engine::Local<engine::Module> module,
                                      engine::Local<engine::Object> meta) {
  Environment* env = Environment::FromContext(context);
  // Returning early is harmless to the module: import.meta then stays as the engine made it,
  // without added properties, and no exception is thrown.
  if (env == nullptr) return;
  ModuleRecord* record = FromModule(env, module);
  if (record == nullptr) return;
  engine::Isolate* isolate = env->isolate();
  if (record->synthetic_) {
    // Made for each record: the function reaches its record through its data.
    for (const BindingMethod& method : kSyntheticMetaMethods) {
      engine::Local<engine::Function> function;
      if (!engine::Function::New(context, method.callback, record->object(), 1)
               .ToLocal(&function)) {
        return;
      }
      (void)meta->Set(context, Name(isolate, method.name), function);
    }
    return;
  }
  engine::Local<engine::Function> callback = env->module_meta_callback();
  // The hook is installed with the binding, possibly before the loader registers its function. An
  // ordinary record's import.meta gets no additions in that case.
  if (callback.IsEmpty()) return;
  engine::TryCatch try_catch(isolate);
  engine::Local<engine::Value> argv[] = {record->object(), meta};
  engine::Local<engine::Value> ignored;
  // The TryCatch would otherwise keep the callback's exception to itself; rethrowing lets it reach
  // the code that read import.meta.
  if (!callback->Call(context, engine::Undefined(isolate), 2, argv).ToLocal(&ignored) &&
      try_catch.HasCaught() && !try_catch.HasTerminated()) {
    try_catch.ReThrow();
  }
}

// Synthetic records reach their setter through import.meta, whether or
// not the loader installed its own import.meta function yet.
void InstallImportMetaCallback(Environment* env, engine::Local<engine::Object>) {
  engine::SetHostInitializeImportMetaObjectCallback(env->isolate(),
                                                    ModuleRecord::OnImportMetaCreate);
}

const BindingClass kRecordClass = {kClassName,       BindingObject::ClassTemplate,
                                   ModuleRecord::New, kRecordMethods,
                                   {},               kFieldCount};

// The numbered constants let script interpret the plain number from getStatus, so they must match
// the engine's Module::Status values one for one.
const BindingMember kMembers[] = {
    BindingClassMember(kRecordClass),
    BindingInclude(kMethods),
    BindingConstant("kUninstantiated", 0),
    BindingConstant("kInstantiating", 1),
    BindingConstant("kInstantiated", 2),
    BindingConstant("kEvaluating", 3),
    BindingConstant("kEvaluated", 4),
    BindingConstant("kErrored", 5),
    BindingInstall(InstallImportMetaCallback),
    // Made per synthetic record, each with its record as data.
    BindingListed(kSyntheticMetaMethods),
};

}  // namespace

FESK_BINDING(module_records, kMembers);

}  // namespace fesk
