// The process object; see process_object.h.
//
// Version facts come from the version record (startup/version_info.h). A
// component whose version is unknown gets no key in `versions`; the release
// record's keys are always present, empty where this build has nothing to
// say.
//
// Easy to get wrong: the debug port lives in a record shared with the
// debugger side, so every read and write holds the record's mutex; a
// rejected port (out of range, or a value whose conversion threw) leaves the
// stored port as it was.
#include "process/process_object.h"

#include <uv.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "core/assert.h"
#include "core/binding_methods.h"
#include "core/binding_registry.h"
#include "core/coded_errors.h"
#include "core/environment.h"
#include "core/external_refs.h"
#include "core/process_utils.h"
#include "core/std_stream.h"
#include "core/trace_events.h"
#include "core/value_bytes.h"
#include "process/process_bindings.h"
#include "process/version_info.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

// Builds the object that scripts see as the process, in two steps, and supplies the native
// callbacks behind its live properties. BuildProcessObject creates the object and gives it the
// version and platform facts; AttachProcessAccessors later receives an object as its script
// argument and adds what the environment knows. Title, parent pid and debug port are accessors, so
// a read asks the system or the shared record again, while the pid, argument lists and executable
// path are stored once. The callbacks installed by either step are also listed in
// RegisterProcessObjectExternals.
constexpr char kTitleCategory[] = "__metadata";
// Both bounds are inclusive. They also fill the error text in DebugPortWrite, so the test and the
// message change together.
constexpr int32_t kMinDebugPort = 1024;
constexpr int32_t kMaxDebugPort = 65535;

// Internalized strings are kept once per isolate, which suits property names that are looked up
// repeatedly. No length is passed, so `key` must end in a null character.
engine::Local<engine::String> OneByteKey(engine::Isolate* isolate, const char* key) {
  return engine::String::NewFromUtf8(isolate, key, engine::NewStringType::kInternalized)
      .ToLocalChecked();
}

// The length is passed explicitly, so a null character inside the text does not cut it short. A
// string the engine cannot create is fatal here; TitleRead makes its own string to avoid that.
engine::Local<engine::String> Utf8(engine::Isolate* isolate, const std::string& text) {
  return engine::String::NewFromUtf8(isolate, text.data(), engine::NewStringType::kNormal,
                                     static_cast<int>(text.size()))
      .ToLocalChecked();
}

// Defines an own property without running any setter. An empty result (an exception) and a plain
// refusal both become false and fail the CHECK. ReadOnly protects the property itself and not the
// contents of an object stored in it.
void DefineReadOnly(engine::Local<engine::Context> context, engine::Local<engine::Object> object,
                    const char* key, engine::Local<engine::Value> value) {
  CHECK(object->DefineOwnProperty(context, OneByteKey(context->GetIsolate(), key), value,
                                  engine::ReadOnly)
            .FromMaybe(false));
}

Environment* CurrentEnvironment(engine::Isolate* isolate) {
  Environment* env = GetIsolateEnvironment(isolate);
  CHECK_NOT_NULL(env);
  return env;
}

// A version asked from its library when first read (version_info.h): the
// library is loaded then and not at start.
void DeferredVersionRead(engine::Local<engine::Name> name,
                         const engine::PropertyCallbackInfo<engine::Value>& info) {
  engine::Isolate* isolate = info.GetIsolate();
  // The property name is also the component's key in the version record, so this one callback
  // serves every deferred component.
  Utf8Text key(isolate, name);
  info.GetReturnValue().Set(Utf8(isolate, ProcessVersionInfo().Get(key.ToString())));
}

void TitleRead(engine::Local<engine::Name>, const engine::PropertyCallbackInfo<engine::Value>& info) {
  engine::Isolate* isolate = info.GetIsolate();
  std::string title = ReadProcessTitle(kReleaseName);
  engine::Local<engine::String> text;
  // When the string cannot be made, the return value stays unset and the process goes on.
  if (engine::String::NewFromUtf8(isolate, title.data(), engine::NewStringType::kNormal,
                                  static_cast<int>(title.size()))
          .ToLocal(&text)) {
    info.GetReturnValue().Set(text);
  }
}

// The metadata event that names the process in a trace.
void TraceTitle(const std::string& title) {
  // The static slot outlives the call, so what CachedCategoryFlag keeps for this site is there for
  // the next title change.
  static TraceSiteSlot site;
  const uint8_t* flag = CachedCategoryFlag(&site, kTitleCategory);
  TracingController* controller = CurrentTraceController();
  // Leaving here skips only the trace event; TitleWrite still sets the title afterwards.
  if (!TraceCategoryRecords(flag) || controller == nullptr) return;
  const char* names[] = {"name"};
  const uint8_t types[] = {kTraceArgTypeCopyString};
  // Trace arguments travel as 64-bit integers, so the text goes in as a pointer. The copy-string
  // type is needed because the buffer belongs to a local of TitleWrite and is gone once that
  // returns.
  const uint64_t values[] = {reinterpret_cast<uint64_t>(title.c_str())};
  controller->AddMetadataEvent(flag, "process_name", 1, names, types, values, nullptr,
                               kTraceEventFlagNone);
}

void TitleWrite(engine::Local<engine::Name>, engine::Local<engine::Value> value,
                const engine::PropertyCallbackInfo<void>& info) {
  Utf8Text title(info.GetIsolate(), value);
  std::string text = title.ToString();
  TraceTitle(text);
  // libuv may shorten the title to the room the platform offers, so TitleRead can return less than
  // was written.
  uv_set_process_title(text.c_str());
}

void ParentPidRead(engine::Local<engine::Name>,
                   const engine::PropertyCallbackInfo<engine::Value>& info) {
  // Asked on each read, because the parent changes when the original one exits and the process is
  // adopted by another.
  info.GetReturnValue().Set(static_cast<int32_t>(uv_os_getppid()));
}

void DebugPortRead(engine::Local<engine::Name>,
                   const engine::PropertyCallbackInfo<engine::Value>& info) {
  // The shared pointer keeps the record, and with it the mutex, alive until the unlock. The port
  // is copied out so that the lock is not held while the engine is called.
  std::shared_ptr<DebugHostPort> record =
      CurrentEnvironment(info.GetIsolate())->diagnostics().debug_host_port;
  uv_mutex_lock(&record->mutex);
  int32_t port = record->port;
  uv_mutex_unlock(&record->mutex);
  // DebugPortWrite stores only 0 or a port within the bounds, so a negative number means the
  // record was filled wrongly elsewhere.
  CHECK_GE(port, 0);
  info.GetReturnValue().Set(port);
}

void DebugPortWrite(engine::Local<engine::Name>, engine::Local<engine::Value> value,
                    const engine::PropertyCallbackInfo<void>& info) {
  engine::Isolate* isolate = info.GetIsolate();
  Environment* env = CurrentEnvironment(isolate);
  int32_t port;
  // The conversion can run script, such as a valueOf method, so it comes before the mutex is
  // taken. Fractions are dropped: 9229.7 is stored as 9229.
  if (!value->Int32Value(env->context()).To(&port)) return;
  // Zero passes although it lies below the minimum. 80 and 70000 throw, 1024 and 65535 are stored.
  if (port != 0 && (port < kMinDebugPort || port > kMaxDebugPort)) {
    isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kOutOfRange,
                                           "The debug port must be 0 or between %d and %d",
                                           kMinDebugPort, kMaxDebugPort));
    return;
  }
  std::shared_ptr<DebugHostPort> record = env->diagnostics().debug_host_port;
  uv_mutex_lock(&record->mutex);
  record->port = port;
  uv_mutex_unlock(&record->mutex);
}

// A null setter makes the property readable only. AttachProcessAccessors relies on this for
// `ppid`, and for `title` and `debugPort` where the environment is not the owner.
void SetAccessor(engine::Local<engine::Context> context, engine::Local<engine::Object> object,
                 const char* key, engine::AccessorNameGetterCallback getter,
                 engine::AccessorNameSetterCallback setter) {
  CHECK(object->SetAccessor(context, OneByteKey(context->GetIsolate(), key), getter, setter)
            .FromMaybe(false));
}

// An ordinary assignment, so unlike with DefineReadOnly the property stays writable and script may
// replace it.
void Assign(engine::Local<engine::Context> context, engine::Local<engine::Object> object,
            const char* key, engine::Local<engine::Value> value) {
  CHECK(object->Set(context, OneByteKey(context->GetIsolate(), key), value).FromMaybe(false));
}

// Read by both BuildProcessObject and RegisterProcessObjectExternals, so a new row is installed
// and registered together.
const BindingMethod kProcessMethods[] = {
    {"rawDebug", StderrPrint},
};

}  // namespace

engine::MaybeLocal<engine::Object> BuildProcessObject(Environment* env) {
  engine::Isolate* isolate = env->isolate();
  // Handles made below are released on return; only the one passed to Escape survives in the
  // caller's scope.
  engine::EscapableHandleScope scope(isolate);
  engine::Local<engine::Context> context = env->context();
  engine::Context::Scope context_scope(context);

  engine::Local<engine::FunctionTemplate> process_template = engine::FunctionTemplate::New(isolate);
  process_template->SetClassName(env->isolate_data()->process_string());
  engine::Local<engine::Function> constructor;
  engine::Local<engine::Object> process;
  // The one failure reported to the caller as an empty result. From here on, a property that
  // cannot be defined stops the process.
  if (!process_template->GetFunction(context).ToLocal(&constructor) ||
      !constructor->NewInstance(context).ToLocal(&process)) {
    return {};
  }

  DefineReadOnly(context, process, "version", Utf8(isolate, RuntimeVersionText()));
  engine::Local<engine::Object> versions = engine::Object::New(isolate);
  DefineReadOnly(context, process, "versions", versions);
  for (const auto& component : ProcessVersionInfo().entries()) {
    // Tested before the empty-value check, so a deferred component gets its key whatever its
    // `value` holds.
    if (component.read != nullptr) {
      // The engine calls the getter on the first read and then keeps the result as a plain value,
      // so the library is asked once.
      CHECK(versions
                ->SetLazyDataProperty(context, OneByteKey(isolate, component.key.c_str()),
                                      DeferredVersionRead, engine::Local<engine::Value>(),
                                      engine::ReadOnly)
                .FromMaybe(false));
      continue;
    }
    if (component.value.empty()) continue;
    DefineReadOnly(context, versions, component.key.c_str(), Utf8(isolate, component.value));
  }
  DefineReadOnly(context, process, "arch", Utf8(isolate, ArchitectureName()));
  DefineReadOnly(context, process, "platform", Utf8(isolate, kPlatformName));
  engine::Local<engine::Object> release = engine::Object::New(isolate);
  DefineReadOnly(context, process, "release", release);
  const std::pair<const char*, const char*> release_facts[] = {
      {"name", kReleaseName}, {"sourceUrl", ""}, {"headersUrl", ""}, {"libUrl", ""}};
  for (const auto& fact : release_facts) {
    DefineReadOnly(context, release, fact.first, Utf8(isolate, fact.second));
  }

  SetObjectMethods(env, process, kProcessMethods);
  return scope.Escape(process);
}

void AttachProcessAccessors(const Info& info) {
  CHECK_ARG(info, 0, IsObject);
  engine::Isolate* isolate = info.GetIsolate();
  Environment* env = CurrentEnvironment(isolate);
  engine::Local<engine::Context> context = env->context();
  engine::Local<engine::Object> process = info[0].As<engine::Object>();
  const bool owner = env->owns_process_state();

  SetAccessor(context, process, "title", TitleRead, owner ? TitleWrite : nullptr);
  // Script gets a new array, so changing its elements does not alter the environment's own list.
  Assign(context, process, "argv", StringVectorToArray(context, env->argv()).ToLocalChecked());
  Assign(context, process, "execArgv",
         StringVectorToArray(context, env->exec_argv()).ToLocalChecked());
  // A process keeps its pid for life, so a stored value is enough here, unlike for `ppid`.
  CHECK(process
            ->DefineOwnProperty(context, OneByteKey(isolate, "pid"),
                                engine::Integer::New(isolate, uv_os_getpid()), engine::ReadOnly)
            .FromMaybe(false));
  SetAccessor(context, process, "ppid", ParentPidRead, nullptr);
  const std::string& exec_path = env->exec_path();
  Assign(context, process, "execPath",
         engine::String::NewFromUtf8(isolate, exec_path.data(),
                                     engine::NewStringType::kInternalized,
                                     static_cast<int>(exec_path.size()))
             .ToLocalChecked());
  SetAccessor(context, process, "debugPort", DebugPortRead, owner ? DebugPortWrite : nullptr);
}

// rawDebug(...values): the values as strings, separated by spaces, on one
// line of standard error. It is reachable from user code, so any values are
// taken; one whose conversion throws ends the call with that exception.
void StderrPrint(const Info& info) {
  engine::Isolate* isolate = info.GetIsolate();
  engine::Local<engine::Context> context = isolate->GetCurrentContext();
  // The whole line is gathered before anything is written, so a value that throws leaves no
  // partial output. The values 'a' and 1 give "a 1" and a newline; no values give just the
  // newline.
  std::string line;
  for (int i = 0; i < info.Length(); ++i) {
    engine::Local<engine::String> string;
    if (!info[i]->ToString(context).ToLocal(&string)) return;
    Utf8Text text(isolate, string);
    if (i > 0) line += ' ';
    line.append(text.out(), text.length());
  }
  line += '\n';
  WriteToStdStream(stderr, line);
  fflush(stderr);
}

// A callback added to either building step needs an entry here as well.
void RegisterProcessObjectExternals(ExternalRefRegistry* registry) {
  registry->PushAll(kProcessMethods);
  registry->Push(ParentPidRead);
  registry->Push(DebugPortWrite);
  registry->Push(DebugPortRead);
  registry->Push(TitleWrite);
  registry->Push(TitleRead);
  registry->Push(DeferredVersionRead);
}

}  // namespace fesk
