// The process-methods binding: the process-level operations behind the
// process object (high-resolution time, memory, CPU and resource figures,
// the current directory and the file-mode mask, signals, leaving or
// aborting the process, the live handles and requests of the loop, starting
// another process's debugger, loading native add-ons (start-up's binding
// loader, reached through the host hooks), and
// the second stage of the process object).
//
// Easy to get wrong:
//  - the high-resolution clock writes into one 12-byte buffer shared with
//    script instead of returning values, so the hot path allocates nothing;
//    its two methods carry the binding data as their callback data, so they
//    work whatever receiver they are called on;
//  - the usage methods fill the caller's Float64Array; arrays of a few
//    dozen bytes keep their bytes inside the engine object, so the fill goes
//    through a borrow that is written back;
//  - the file-mode mask is process-wide and can only be read by setting it:
//    every read and change holds one process-wide mutex so that a read
//    (set 0, restore) cannot interleave with another thread's change;
//  - a signal this process sends itself with no watcher for it ends the
//    process, so the at-exit callbacks run before the signal is sent.
//
// Choices:
//  - starting the debugger of another process sends that process SIGUSR1,
//    the signal a fesk process answers by starting its debugger entry;
//  - the uptime counts from the moment the program was loaded;
//  - crashNow raises SIGSEGV with the default action, which ends the
//    process at once with the status of an access violation.
#include <signal.h>
#include <sys/stat.h>
#include <uv.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/assert.h"
#include "core/async_resource_wrap.h"
#include "core/binding.h"
#include "core/binding_methods.h"
#include "core/binding_object.h"
#include "core/coded_errors.h"
#include "core/environment.h"
#include "core/host_hooks.h"
#include "core/loop_handle_wrap.h"
#include "core/process_state.h"
#include "core/request_wrap.h"
#include "process/process_bindings.h"
#include "process/process_object.h"
#include "process/system_errors.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

constexpr char kBindingDataKey[] = "process_methods";
constexpr size_t kTimeBufferLength = 12;
constexpr uint64_t kNanosPerSecond = 1000000000;
constexpr size_t kPathBufferLength = 1040;
constexpr int kMemoryUsageLength = 5;
constexpr int kCpuUsageLength = 2;
constexpr int kResourceUsageLength = 16;

// The binding's per-context data: the time buffer shared with script.
class ProcessMethodsData : public BindingObject {
 public:
  ProcessMethodsData(Environment* env, engine::Local<engine::Object> object,
                     engine::Local<engine::ArrayBuffer> buffer)
      : BindingObject(env, object), buffer_(env->isolate(), buffer),
        store_(buffer->GetBackingStore()) {}

  // The seconds form: high and low words of the whole seconds, then the
  // nanoseconds beyond them, each a native-endian 32-bit word.
  void FillTimeSplit() {
    uint64_t now = uv_hrtime();
    uint64_t seconds = now / kNanosPerSecond;
    uint32_t words[3] = {static_cast<uint32_t>(seconds >> 32),
                         static_cast<uint32_t>(seconds & 0xffffffff),
                         static_cast<uint32_t>(now % kNanosPerSecond)};
    memcpy(store_->Data(), words, sizeof(words));
  }

  // The big form: the nanosecond count as one 64-bit word.
  void FillTimeBig() {
    uint64_t now = uv_hrtime();
    memcpy(store_->Data(), &now, sizeof(now));
  }

  void MemoryInfo(MemoryGraph* graph) const override {
    if (!buffer_.IsEmpty() && !buffer_.IsWeak()) {
      graph->AddVertex("time_buffer", kTimeBufferLength, "ArrayBuffer");
    }
  }
  const char* MemoryInfoName() const override { return "ProcessMethodsData"; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  engine::Global<engine::ArrayBuffer> buffer_;
  std::shared_ptr<engine::BackingStore> store_;
};

void ThrowUvError(engine::Isolate* isolate, int error, const char* syscall) {
  isolate->ThrowException(MakeUvError(isolate, error, syscall));
}

std::mutex& FileModeMaskMutex() {
  static std::mutex mutex;
  return mutex;
}

Environment* CallerEnvironment(const Info& info) {
  Environment* env = GetCallerEnvironment(info);
  CHECK_NOT_NULL(env);
  return env;
}

ProcessMethodsData* TimeData(const Info& info) {
  CHECK(info.Data()->IsObject());
  auto* data = BindingObject::Unwrap<ProcessMethodsData>(info.Data().As<engine::Object>());
  CHECK_NOT_NULL(data);
  return data;
}

void HighResTime(const Info& info) { TimeData(info)->FillTimeSplit(); }
void HighResTimeBig(const Info& info) { TimeData(info)->FillTimeBig(); }

void StartRemoteDebugger(const Info& info) {
  engine::Isolate* isolate = info.GetIsolate();
  if (info.Length() < 1) {
    isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kMissingArgs,
                                           "The process id argument is required"));
    return;
  }
  CHECK_ARG(info, 0, IsNumber);
  auto pid = static_cast<int32_t>(
      static_cast<uint32_t>(static_cast<int64_t>(info[0].As<engine::Number>()->Value())));
  int result = uv_kill(pid, SIGUSR1);
  if (result != 0) ThrowUvError(isolate, result, "uv_kill");
}

// The debugger has nothing to stop in this process.
void StopDebugger(const Info&) {}

void AbortNow(const Info&) { AbortWithBacktrace(); }

void CrashNow(const Info&) {
  signal(SIGSEGV, SIG_DFL);
  raise(SIGSEGV);
  AbortWithBacktrace();
}

void ChangeDirectory(const Info& info) {
  Environment* env = CallerEnvironment(info);
  CHECK(env->owns_process_state());
  CHECK_ARG_COUNT(info, 1);
  CHECK_ARG(info, 0, IsString);
  engine::Isolate* isolate = info.GetIsolate();
  engine::String::Utf8Value path(isolate, info[0]);
  int result = uv_chdir(*path);
  if (result == 0) return;
  char cwd[kPathBufferLength];
  size_t size = sizeof(cwd);
  bool have_cwd = uv_cwd(cwd, &size) == 0;
  isolate->ThrowException(
      MakeUvError(isolate, result, "chdir", nullptr, have_cwd ? cwd : nullptr, *path));
}

void FileModeMask(const Info& info) {
  Environment* env = CallerEnvironment(info);
  CHECK(env->bootstrapped());
  if (!info[0]->IsUndefined() && !info[0]->IsUint32()) {
    ThrowArgumentTypeError(info.GetIsolate(), 0, "Uint32");
    return;
  }
  mode_t old_mask;
  {
    std::lock_guard<std::mutex> lock(FileModeMaskMutex());
    if (info[0]->IsUndefined()) {
      old_mask = umask(0);
      umask(old_mask);
    } else {
      old_mask = umask(static_cast<mode_t>(info[0].As<engine::Uint32>()->Value()));
    }
  }
  info.GetReturnValue().Set(static_cast<uint32_t>(old_mask));
}

// Fills a Float64Array of `length` entries from its first element.
void FillDoubles(const Info& info, int length, const double* values) {
  CHECK_ARG(info, 0, IsFloat64Array);
  engine::Local<engine::Float64Array> array = info[0].As<engine::Float64Array>();
  CHECK_EQ(array->Length(), static_cast<size_t>(length));
  engine::BufferBorrow borrow(info.GetIsolate(), array);
  memcpy(borrow.data(), values, sizeof(double) * length);
  borrow.WriteBack();
}

void FillMemoryUsage(const Info& info) {
  engine::Isolate* isolate = info.GetIsolate();
  engine::HeapStatistics heap;
  isolate->GetHeapStatistics(&heap);
  CHECK_ARG(info, 0, IsFloat64Array);
  size_t rss;
  int result = uv_resident_set_memory(&rss);
  if (result != 0) {
    ThrowUvError(isolate, result, "uv_resident_set_memory");
    return;
  }
  const double values[kMemoryUsageLength] = {
      static_cast<double>(rss),
      static_cast<double>(heap.total_heap_size()),
      static_cast<double>(heap.used_heap_size()),
      static_cast<double>(heap.external_memory()),
      0,  // bytes held by the isolate's array-buffer allocator
  };
  FillDoubles(info, kMemoryUsageLength, values);
}

void ResidentSetSize(const Info& info) {
  size_t rss;
  int result = uv_resident_set_memory(&rss);
  if (result != 0) {
    ThrowUvError(info.GetIsolate(), result, "uv_resident_set_memory");
    return;
  }
  info.GetReturnValue().Set(static_cast<double>(rss));
}

double Micros(const uv_timeval_t& time) {
  return static_cast<double>(time.tv_sec) * 1e6 + static_cast<double>(time.tv_usec);
}

// libuv's resource usage, or a thrown error.
[[nodiscard]] bool ReadResourceUsage(const Info& info, uv_rusage_t* usage) {
  int result = uv_getrusage(usage);
  if (result == 0) return true;
  ThrowUvError(info.GetIsolate(), result, "uv_getrusage");
  return false;
}

void FillCpuUsage(const Info& info) {
  uv_rusage_t usage;
  if (!ReadResourceUsage(info, &usage)) return;
  const double values[kCpuUsageLength] = {Micros(usage.ru_utime), Micros(usage.ru_stime)};
  FillDoubles(info, kCpuUsageLength, values);
}

void FillResourceUsage(const Info& info) {
  uv_rusage_t usage;
  if (!ReadResourceUsage(info, &usage)) return;
  const double values[kResourceUsageLength] = {
      Micros(usage.ru_utime),
      Micros(usage.ru_stime),
      static_cast<double>(usage.ru_maxrss),
      static_cast<double>(usage.ru_ixrss),
      static_cast<double>(usage.ru_idrss),
      static_cast<double>(usage.ru_isrss),
      static_cast<double>(usage.ru_minflt),
      static_cast<double>(usage.ru_majflt),
      static_cast<double>(usage.ru_nswap),
      static_cast<double>(usage.ru_inblock),
      static_cast<double>(usage.ru_oublock),
      static_cast<double>(usage.ru_msgsnd),
      static_cast<double>(usage.ru_msgrcv),
      static_cast<double>(usage.ru_nsignals),
      static_cast<double>(usage.ru_nvcsw),
      static_cast<double>(usage.ru_nivcsw),
  };
  FillDoubles(info, kResourceUsageLength, values);
}

// What the listings report of one live wrapper: its owner, or its type.
enum class Listing { kOwners, kTypes };

engine::Local<engine::Value> ListingValue(engine::Isolate* isolate, AsyncResourceWrap* wrap,
                                          Listing listing) {
  if (listing == Listing::kOwners) return wrap->GetOwner();
  return engine::String::NewFromOneByte(
             isolate, reinterpret_cast<const uint8_t*>(wrap->MemoryInfoName()))
      .ToLocalChecked();
}

void ListHandles(const Info& info, Listing listing) {
  Environment* env = CallerEnvironment(info);
  engine::Isolate* isolate = info.GetIsolate();
  std::vector<engine::Local<engine::Value>> values;
  ListLink* head = env->resources().handle_wraps();
  for (ListLink* link = head->next(); link != head; link = link->next()) {
    LoopHandleWrap* wrap = LoopHandleWrap::FromListLink(link);
    if (wrap == nullptr || !wrap->IsDoneInitializing() ||
        wrap->state() == LoopHandleWrap::kClosed || !uv_has_ref(wrap->GetHandle())) {
      continue;
    }
    values.push_back(ListingValue(isolate, wrap, listing));
  }
  info.GetReturnValue().Set(engine::Array::New(isolate, values.data(), values.size()));
}

void ListRequests(const Info& info, Listing listing) {
  Environment* env = CallerEnvironment(info);
  engine::Isolate* isolate = info.GetIsolate();
  std::vector<engine::Local<engine::Value>> values;
  ListLink* head = env->resources().request_wraps();
  for (ListLink* link = head->next(); link != head; link = link->next()) {
    AsyncResourceWrap* wrap = RequestListEntry::FromListLink(link)->OwnerWrap();
    if (wrap == nullptr || !wrap->has_object()) continue;
    values.push_back(ListingValue(isolate, wrap, listing));
  }
  info.GetReturnValue().Set(engine::Array::New(isolate, values.data(), values.size()));
}

void ActiveRequestOwners(const Info& info) { ListRequests(info, Listing::kOwners); }
void ActiveRequestTypes(const Info& info) { ListRequests(info, Listing::kTypes); }
void ActiveHandleOwners(const Info& info) { ListHandles(info, Listing::kOwners); }
void ActiveHandleTypes(const Info& info) { ListHandles(info, Listing::kTypes); }

bool IsThisProcess(int32_t pid) {
  const int32_t self = static_cast<int32_t>(uv_os_getpid());
  return pid == 0 || pid == -1 || pid == self || pid == -self;
}

void SendSignal(const Info& info) {
  Environment* env = CallerEnvironment(info);
  engine::Isolate* isolate = info.GetIsolate();
  if (info.Length() < 2) {
    isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kMissingArgs,
                                           "The process id and signal arguments are required"));
    return;
  }
  // No conversion: NaN, true or "1" must never become signal 0 or pid 1.
  CHECK_ARG(info, 0, IsInt32);
  CHECK_ARG(info, 1, IsInt32);
  const int32_t pid = info[0].As<engine::Int32>()->Value();
  const int32_t signal_number = info[1].As<engine::Int32>()->Value();
  // No signal watchers exist yet, so a signal this process sends itself
  // takes its default action.
  if (signal_number > 0 && IsThisProcess(pid)) env->RunAtExitCallbacks();
  info.GetReturnValue().Set(uv_kill(pid, signal_number));
}

void CurrentDirectory(const Info& info) {
  Environment* env = CallerEnvironment(info);
  CHECK(env->bootstrapped());
  char cwd[kPathBufferLength];
  size_t size = sizeof(cwd);
  int result = uv_cwd(cwd, &size);
  if (result != 0) {
    ThrowUvError(info.GetIsolate(), result, "uv_cwd");
    return;
  }
  info.GetReturnValue().Set(engine::String::NewFromUtf8(info.GetIsolate(), cwd,
                                                         engine::NewStringType::kNormal,
                                                         static_cast<int>(size))
                                .ToLocalChecked());
}

void ExitNow(const Info& info) {
  Environment* env = CallerEnvironment(info);
  env->RunAtExitCallbacks();
  int32_t code = info[0]->Int32Value(env->context()).FromMaybe(0);
  env->Exit(code);
}

// process.dlopen: start-up's binding loader opens the library.
void LoadAddon(const Info& info) { GetHostHooks().load_addon(info); }

void ProcessUptime(const Info& info) {
  Environment* env = CallerEnvironment(info);
  uv_update_time(env->event_loop());
  uint64_t elapsed = uv_hrtime() - ProcessTimeOrigin();
  info.GetReturnValue().Set(static_cast<double>(elapsed) / kNanosPerSecond);
}

// The binding data over a new object of the environment's binding-data
// class; the environment keeps it alive.
engine::Local<engine::Object> AddProcessMethodsData(Environment* env,
                                                    engine::Local<engine::Object> target) {
  engine::Isolate* isolate = env->isolate();
  engine::Local<engine::Context> context = env->context();
  engine::Local<engine::Object> holder =
      env->binding_data_template()->InstanceTemplate()->NewInstance(context).ToLocalChecked();
  engine::Local<engine::ArrayBuffer> buffer =
      engine::ArrayBuffer::New(isolate, kTimeBufferLength).ToLocalChecked();
  auto* data = new ProcessMethodsData(env, holder, buffer);
  data->MakeWeak();
  env->bindings().SetData(kBindingDataKey, data);
  CHECK(target
            ->Set(context,
                  engine::String::NewFromUtf8(isolate, "timeResultBuffer",
                                              engine::NewStringType::kInternalized)
                      .ToLocalChecked(),
                  buffer)
            .FromMaybe(false));
  return holder;
}

const BindingMethod kTimeMethods[] = {
    {"highResTime", HighResTime, true},
    {"highResTimeBig", HighResTimeBig, true},
};

// Only the environment that owns the process may debug, abort or move it.
const BindingMethod kProcessOwnerMethods[] = {
    {"startRemoteDebugger", StartRemoteDebugger},
    {"stopDebugger", StopDebugger},
    {"abortNow", AbortNow},
    {"crashNow", CrashNow},
    {"changeDirectory", ChangeDirectory},
};

const BindingMethod kMethods[] = {
    {"fileModeMask", FileModeMask},
    {"stderrPrint", StderrPrint},
    {"fillMemoryUsage", FillMemoryUsage},
    {"residentSetSize", ResidentSetSize},
    {"fillCpuUsage", FillCpuUsage},
    {"fillResourceUsage", FillResourceUsage},
    {"activeRequestOwners", ActiveRequestOwners},
    {"activeRequestTypes", ActiveRequestTypes},
    {"activeHandleOwners", ActiveHandleOwners},
    {"activeHandleTypes", ActiveHandleTypes},
    {"sendSignal", SendSignal},
    {"currentDirectory", CurrentDirectory, true},
    {"exitNow", ExitNow},
    {"dlopen", LoadAddon},
    {"processUptime", ProcessUptime, true},
    {"attachProcessAccessors", AttachProcessAccessors},
};

// The time methods read the binding data from their callback data.
void InstallTimeMethods(Environment* env, engine::Local<engine::Object> target) {
  SetObjectMethods(env, target, kTimeMethods, AddProcessMethodsData(env, target));
}

void InstallOwnerMethods(Environment* env, engine::Local<engine::Object> target) {
  if (env->owns_process_state()) SetObjectMethods(env, target, kProcessOwnerMethods);
}

const BindingMember kMembers[] = {
    BindingInstall(InstallTimeMethods, kTimeMethods),
    BindingInstall(InstallOwnerMethods, kProcessOwnerMethods),
    BindingInclude(kMethods),
};

}  // namespace

FESK_BINDING(process_methods, kMembers);

}  // namespace fesk
