// WorkerThread; see worker_thread.h.
#include "worker/worker_thread.h"

#include "core/assert.h"
#include "core/async_hook_state.h"
#include "core/binding_methods.h"
#include "core/binding_table.h"
#include "core/coded_errors.h"
#include "core/env_var_store.h"
#include "core/environment.h"
#include "core/perf_state.h"
#include "core/process_state.h"
#include "core/provider_types.h"
#include "core/thread_ids.h"
#include "diagnostics/heap_snapshot.h"
#include "net/heap_snapshot_stream.h"
#include "process/system_errors.h"
#include "worker/message_port.h"

namespace fesk {

namespace {

using engine::Local;

// Makes a worker object on the parent's thread, starts an operating system thread for it and
// passes stop requests, limits, loop timings and heap snapshots between the two. New checks the
// script's arguments and constructs the object; Launch starts the thread, which runs the installed
// thread_main and then queues a join task for the parent. JoinThread undoes what Launch set up and
// reports the exit to script. State shared with the running thread is guarded by mutex_, while
// referenced_ and the pending snapshot requests belong to the parent's side and need no lock.
constexpr double kMiB = 1024 * 1024;
// The least stack a worker gets, and what the engine may not use of it.
constexpr size_t kMinimumStack = 0x30000;

// Both function pointers are null until SetWorkerStartup copies a table in. Worker threads read
// this without a lock, so it must be settled before the first worker is launched.
WorkerStartup g_startup{};

// Every script method that uses this tests the result for null and then returns without setting a
// value.
WorkerThread* Holder(const engine::FunctionCallbackInfo<engine::Value>& info) {
  return BindingObject::Unwrap<WorkerThread>(info.Holder());
}

// Has no error path, so it suits short names and codes that come from the program itself.
Local<engine::String> Text(engine::Isolate* isolate, const char* text) {
  return engine::String::NewFromUtf8(isolate, text).ToLocalChecked();
}

// What a parent's requestHeapSnapshot returns: its onSnapshot(stream) is
// called with the worker's snapshot, or onSnapshot(undefined, error) when
// the worker ran out of memory taking it.
class HeapSnapshotRequest final : public AsyncResourceWrap {
 public:
  HeapSnapshotRequest(Environment* env, Local<engine::Object> object)
      : AsyncResourceWrap(env, object, PROVIDER_WORKERHEAPSNAPSHOT) {
    // The request does not hold itself: the StrongRef kept in snapshot_requests_ does, until the
    // answer is delivered or the worker is joined.
    MakeWeak();
  }

  void MemoryInfo(MemoryGraph*) const override {}
  const char* MemoryInfoName() const override { return "HeapSnapshotRequest"; }
  size_t SelfSize() const override { return sizeof(*this); }
};

}  // namespace

const BindingClass kHeapSnapshotRequestClass = {
    "HeapSnapshotRequest", AsyncResourceWrap::ClassTemplate, nullptr, {}, {}, 1, nullptr,
    EnvTemplateId::worker_heap_snapshot_template};

void SetWorkerStartup(const WorkerStartup& startup) { g_startup = startup; }
const WorkerStartup& GetWorkerStartup() { return g_startup; }

// Starts no thread: stopped_ stays true and thread_held_ false until Launch. The channel is made
// here, so script has its port before the worker runs.
WorkerThread::WorkerThread(Environment* parent, Local<engine::Object> object,
                           std::vector<std::string> exec_args,
                           std::shared_ptr<PerIsolateOptions> options,
                           std::shared_ptr<EnvVarStore> variables,
                           const double limits[kLimitCount], uint64_t flags)
    : AsyncResourceWrap(parent, object, PROVIDER_WORKER),
      ChildThread(parent),
      exec_args_(std::move(exec_args)),
      options_(std::move(options)),
      variables_(std::move(variables)),
      thread_id_(AllocateThreadId()),
      flags_(flags) {
  CHECK_EQ(uv_mutex_init(&mutex_), 0);
  // No lock is needed yet, since no other thread has seen this object.
  for (int i = 0; i < kLimitCount; ++i) limits_[i] = limits[i];
  // Only the first entry of the parent's argv is passed on; with an empty argv, args_ stays empty
  // too.
  if (!parent->argv().empty()) args_.push_back(parent->argv()[0]);
  engine::Isolate* isolate = parent->isolate();
  Local<engine::Context> context = parent->context();
  ChannelPort* port = ChannelPort::Create(parent, context);
  // Without a port, the object gets no "port" property and TakeChildPortData later returns null.
  if (port != nullptr) {
    child_port_data_ = std::make_unique<ChannelPortData>();
    ChannelPortData::Link(port->data(), child_port_data_.get());
    object->Set(context, Text(isolate, "port"), port->object()).Check();
  }
  object->Set(context, Text(isolate, "threadNumber"),
              engine::Number::New(isolate, static_cast<double>(thread_id_)))
      .Check();
  // A worker that is never launched may go with its script object; Launch makes the hold strong.
  MakeWeak();
}

// The order of the end is enforced here: UnpublishEnvironment on the worker's thread, then
// JoinThread on the parent's, then destruction. Destroying the object earlier aborts the process.
WorkerThread::~WorkerThread() {
  CHECK(!thread_held_);
  CHECK_NULL(child_env_);
  uv_mutex_destroy(&mutex_);
}

engine::Isolate* WorkerThread::parent_isolate() const { return parent_env_->isolate(); }

TaskPlatform* WorkerThread::platform() const { return parent_env_->isolate_data()->platform(); }

// The index is not checked, so it must be at least 0 and below kLimitCount. The lock pairs with
// set_limit, which the worker's thread may call while the parent reads.
double WorkerThread::limit(int index) {
  uv_mutex_lock(&mutex_);
  double value = limits_[index];
  uv_mutex_unlock(&mutex_);
  return value;
}

void WorkerThread::set_limit(int index, double value) {
  uv_mutex_lock(&mutex_);
  limits_[index] = value;
  uv_mutex_unlock(&mutex_);
}

// A published environment answers for itself, because Exit then calls its Stop and leaves stopped_
// false. Reading the flag alone would miss that stop. Before publishing and after unpublishing,
// the flag decides.
bool WorkerThread::IsStopped() {
  uv_mutex_lock(&mutex_);
  bool stopped = child_env_ != nullptr ? child_env_->is_stopping() : stopped_;
  uv_mutex_unlock(&mutex_);
  return stopped;
}

void WorkerThread::PublishIsolate(engine::Isolate* isolate) {
  uv_mutex_lock(&mutex_);
  isolate_ = isolate;
  uv_mutex_unlock(&mutex_);
}

// Testing the flag and storing the pointer under one lock leaves no gap for a stop: an earlier
// Exit has set stopped_ and this returns false, a later one finds child_env_ and stops it.
bool WorkerThread::PublishEnvironment(Environment* env) {
  uv_mutex_lock(&mutex_);
  bool published = !stopped_;
  if (published) child_env_ = env;
  uv_mutex_unlock(&mutex_);
  return published;
}

// The lock keeps the environment published while the task is queued. An environment that is
// already stopping still accepts tasks, so a task must check is_stopping() itself; on false the
// task is dropped.
bool WorkerThread::QueueInterrupt(std::function<void(Environment*)> task) {
  uv_mutex_lock(&mutex_);
  bool queued = child_env_ != nullptr && !stopped_;
  if (queued) child_env_->QueueInterrupt(std::move(task));
  uv_mutex_unlock(&mutex_);
  return queued;
}

// Must run before the environment is destroyed, since the parent's thread uses child_env_ under
// this lock. Afterwards IsStopped is true, QueueInterrupt refuses and Exit no longer stores a
// code.
void WorkerThread::UnpublishEnvironment() {
  uv_mutex_lock(&mutex_);
  stopped_ = true;
  child_env_ = nullptr;
  uv_mutex_unlock(&mutex_);
}

// Ownership moves to the caller, so a second call returns null.
std::unique_ptr<ChannelPortData> WorkerThread::TakeChildPortData() {
  uv_mutex_lock(&mutex_);
  std::unique_ptr<ChannelPortData> data = std::move(child_port_data_);
  uv_mutex_unlock(&mutex_);
  return data;
}

// A nonzero code already stored wins: after Exit(1) on a running worker, SetLoopExitCode(0) leaves
// 1, while with no stop a loop code of 7 replaces the initial 0.
void WorkerThread::SetLoopExitCode(int32_t code) {
  uv_mutex_lock(&mutex_);
  if (exit_code_ == 0) exit_code_ = code;
  uv_mutex_unlock(&mutex_);
}

// The error code is kept as a bare pointer and must outlive the worker, as a string literal does;
// the message is copied. Both are stored even when there is no environment yet, although the exit
// code is not.
void WorkerThread::Exit(int32_t code, const char* error_code, const char* error_message) {
  uv_mutex_lock(&mutex_);
  if (error_code != nullptr) {
    error_code_ = error_code;
    error_message_ = error_message != nullptr ? error_message : "";
  }
  if (child_env_ != nullptr) {
    exit_code_ = code;
    // Called with mutex_ held so that the environment cannot be unpublished meanwhile. Stop must
    // therefore not call back into a method that takes the same lock.
    child_env_->Stop();
  } else {
    stopped_ = true;
  }
  uv_mutex_unlock(&mutex_);
}

// Runs on the new thread. OnThreadEnded comes last because, once the join task is queued, the
// parent may start joining.
void WorkerThread::ThreadEntry(void* arg) {
  auto* worker = static_cast<WorkerThread*>(arg);
  g_startup.thread_main(worker);
  worker->OnThreadEnded();
}

void WorkerThread::OnThreadEnded() {
  // The parent may have joined this worker already (its tear-down stops
  // and joins every worker); the task then finds it gone from the set and
  // leaves the pointer alone. Thread ids are never reused.
  uv_mutex_lock(&mutex_);
  const uint64_t id = thread_id_;
  parent_env_->SetImmediateThreadsafe([this, id](Environment* env) {
    if (IsLiveIn(env, id)) JoinThread();
  });
  uv_mutex_unlock(&mutex_);
}

bool WorkerThread::IsLiveIn(Environment* env, uint64_t id) {
  for (WorkerThread* worker : LiveWorkers(env)) {
    // The address is compared first, so thread_id_ is read only from a worker that is in the live
    // set.
    if (worker == this && worker->thread_id_ == id) return true;
  }
  return false;
}

// Returns a copy, so a caller can join workers while walking the list even though each join erases
// one from the underlying set.
std::vector<WorkerThread*> WorkerThread::LiveWorkers(Environment* env) {
  std::vector<WorkerThread*> list;
  // Every child thread of an environment is a WorkerThread.
  for (ChildThread* child : env->resources().child_workers()) {
    list.push_back(static_cast<WorkerThread*>(child));
  }
  return list;
}

// Blocks the parent's thread until the worker's thread has ended, so a caller other than the
// queued task should stop the worker first. A second call, or one on a worker never launched, does
// nothing.
void WorkerThread::JoinThread() {
  if (!thread_held_) return;
  CHECK_EQ(uv_thread_join(&thread_), 0);
  thread_held_ = false;
  Environment* env = parent_env_;
  // Leaving the set is what makes a join task still in the queue a no-op.
  env->resources().child_workers().erase(this);
  // The worker is gone: no answer comes for these any more.
  snapshot_requests_.clear();
  // Gives back the count taken by Launch or HoldLoop. If ReleaseLoop has already dropped it,
  // referenced_ is false and a second decrement would unbalance the parent's loop.
  if (referenced_) env->ModifyAsyncRefCount(-1);
  // Has to come before the strong hold is released, because the callback is looked up on the
  // script object. When the environment may no longer call script, the exit goes unreported.
  if (has_object() && env->may_call_into_script()) ReportExit();
  // Pinned from the launch until here.
  ReleaseStrong();
}

void WorkerThread::ReportExit() {
  Environment* env = parent_env_;
  engine::Isolate* isolate = env->isolate();
  engine::HandleScope scope(isolate);
  Local<engine::Context> context = env->context();
  engine::Context::Scope context_scope(context);
  Local<engine::Object> self = object();
  // Cleared before the handler is looked up, so the port is dropped even when script set no
  // onThreadExit.
  self->Set(context, Text(isolate, "port"), engine::Undefined(isolate)).Check();
  Local<engine::Value> callback;
  if (!self->Get(context, Text(isolate, "onThreadExit")).ToLocal(&callback) ||
      !callback->IsFunction()) {
    return;
  }
  // Only the copying happens under the lock. The callback may call methods such as ReadLimits that
  // take mutex_ again, which would deadlock if it were still held.
  uv_mutex_lock(&mutex_);
  const int32_t code = exit_code_;
  const char* error_code = error_code_;
  const std::string message = error_message_;
  uv_mutex_unlock(&mutex_);
  // An empty message is passed as null. A running worker ended by RequestStop, with no error
  // recorded, reports (1, null, null).
  Local<engine::Value> argv[] = {
      engine::Integer::New(isolate, code),
      error_code != nullptr ? Text(isolate, error_code).As<engine::Value>()
                            : engine::Null(isolate).As<engine::Value>(),
      !message.empty()
          ? engine::String::NewFromUtf8(isolate, message.c_str()).ToLocalChecked().As<engine::Value>()
          : engine::Null(isolate).As<engine::Value>()};
  (void)MakeCallback(callback.As<engine::Function>(), 3, argv);
}

// ---- Script methods ------------------------------------------------------------

// new WorkerThread(variables, runtimeArgs, limits, watchDescriptors):
// variables null copies the parent's, an object gives a store of its own,
// undefined shares the parent's; runtimeArgs an array of runtime
// arguments, or undefined for the parent's. Refused arguments leave
// `rejectedRuntimeArgs` on the object and make no worker.
void WorkerThread::New(const Info& info) {
  engine::Isolate* isolate = info.GetIsolate();
  Environment* env = GetCallerEnvironment(info);
  if (env == nullptr || !IsVacant(info.This())) return;
  // Checked first because the limits are later read by a cast and a fixed count of kLimitCount
  // entries.
  CHECK_ARG_IF(info, 2, info[2]->IsFloat64Array() &&
                            info[2].As<engine::Float64Array>()->Length() == kLimitCount,
               "Float64Array of 4 limits");
  CHECK_ARG(info, 3, IsBoolean);
  if (env->isolate_data()->platform() == nullptr) {
    isolate->ThrowException(NewCodedError(isolate, ErrorCode::kWorkerCreationRefused,
                                          "This environment has no platform for workers"));
    return;
  }
  Local<engine::Context> context = env->context();
  std::shared_ptr<EnvVarStore> variables = env->env_vars();
  if (info[0]->IsNull()) {
    variables = variables->Clone();
  } else if (info[0]->IsObject()) {
    variables = MakeMapEnvVarStore();
    Local<engine::Object> source = info[0].As<engine::Object>();
    Local<engine::Array> names;
    if (!source->GetOwnPropertyNames(context).ToLocal(&names)) return;
    for (uint32_t i = 0; i < names->Length(); ++i) {
      Local<engine::Value> name;
      Local<engine::Value> value;
      Local<engine::String> text;
      // Reading a property or converting it to a string can run script that throws. Returning at
      // once leaves that exception pending and makes no worker.
      if (!names->Get(context, i).ToLocal(&name) ||
          !source->Get(context, name).ToLocal(&value) || !value->ToString(context).ToLocal(&text)) {
        return;
      }
      engine::String::Utf8Value key(isolate, name);
      engine::String::Utf8Value content(isolate, text);
      // Lengths are passed explicitly, so a value with an embedded zero byte is not cut short.
      variables->Set(std::string(*key, key.length()), std::string(*content, content.length()));
    }
  }
  std::vector<std::string> exec_args = env->exec_argv();
  std::shared_ptr<PerIsolateOptions> options;
  // A variables object also triggers parsing, with an empty list if no array was given, because
  // the parser reads the new store and can produce options from it.
  if (info[1]->IsArray() || info[0]->IsObject()) {
    std::vector<std::string> args;
    if (info[1]->IsArray()) {
      Local<engine::Array> list = info[1].As<engine::Array>();
      for (uint32_t i = 0; i < list->Length(); ++i) {
        Local<engine::Value> item;
        Local<engine::String> text;
        if (!list->Get(context, i).ToLocal(&item) || !item->ToString(context).ToLocal(&text)) {
          return;
        }
        engine::String::Utf8Value arg(isolate, text);
        args.emplace_back(*arg, arg.length());
      }
    }
    std::vector<std::string> accepted;
    std::vector<std::string> refused;
    if (!g_startup.parse_runtime_args(args, variables, &options, &accepted, &refused)) {
      // No exception is thrown for refused arguments, so the calling script has to look for the
      // property to learn that there is no worker.
      Local<engine::Array> list = engine::Array::New(isolate);
      for (uint32_t i = 0; i < refused.size(); ++i) {
        if (list->Set(context, i,
                      engine::String::NewFromUtf8(isolate, refused[i].c_str()).ToLocalChecked())
                .IsNothing()) {
          return;
        }
      }
      (void)info.This()->Set(context, Text(isolate, "rejectedRuntimeArgs"), list);
      return;
    }
    // When only the variables caused the parsing, the accepted list is discarded and the parent's
    // runtime arguments stay.
    if (info[1]->IsArray()) exec_args = std::move(accepted);
  }
  double limits[kLimitCount];
  Local<engine::Float64Array> given = info[2].As<engine::Float64Array>();
  for (uint32_t i = 0; i < kLimitCount; ++i) {
    limits[i] = given->Get(context, i).ToLocalChecked()->NumberValue(context).FromMaybe(0);
  }
  // Flags outside this set do not reach the worker. The fourth argument can add
  // kTrackUnmanagedFds, but false does not clear one inherited from the parent.
  constexpr uint64_t kInherited =
      kTrackUnmanagedFds | kHideConsoleWindows | kNoNativeAddons | kNoGlobalSearchPaths |
      kNoBrowserGlobals;
  uint64_t flags = env->flags() & kInherited;
  if (info[3]->IsTrue()) flags |= kTrackUnmanagedFds;
  new WorkerThread(env, info.This(), std::move(exec_args), std::move(options),
                   std::move(variables), limits, flags);
}

void WorkerThread::Launch(const Info& info) {
  WorkerThread* worker = Holder(info);
  if (worker == nullptr || worker->thread_held_) return;
  engine::Isolate* isolate = info.GetIsolate();
  // Held until the worker is pinned, counted and in the live set. A thread that starts at once
  // waits at its first locked call until all of that is done.
  uv_mutex_lock(&worker->mutex_);
  worker->stopped_ = false;
  // A reference, so the corrected size is written back and ReadLimits shows what the thread really
  // got.
  double& stack = worker->limits_[kLimitStackMb];
  if (stack > 0) {
    double bytes = stack * kMiB;
    // A limit of 0.1 is 104857.6 bytes, below the minimum of 196608, so the thread gets 196608
    // bytes and the limit becomes 0.1875.
    if (bytes < kMinimumStack) {
      worker->stack_size_ = kMinimumStack;
      stack = kMinimumStack / kMiB;
    } else {
      worker->stack_size_ = static_cast<size_t>(bytes);
    }
  } else {
    // Zero or a negative limit selects the default of 4 MiB, and the limit then reads 4.
    stack = worker->stack_size_ / kMiB;
  }
  uv_thread_options_t options;
  options.flags = UV_THREAD_HAS_STACK_SIZE;
  options.stack_size = worker->stack_size_;
  worker->thread_held_ = true;
  int status = uv_thread_create_ex(&worker->thread_, &options, ThreadEntry, worker);
  // Nothing has been pinned, counted or inserted yet, so resetting these two fields is the whole
  // undo. The lock is released before the exception is made.
  if (status != 0) {
    worker->stopped_ = true;
    worker->thread_held_ = false;
    uv_mutex_unlock(&worker->mutex_);
    isolate->ThrowException(MakeWorkerStartError(isolate, status));
    return;
  }
  // Pinned until the join task lets go.
  worker->AcquireStrong();
  Environment* env = worker->parent_env();
  // While a thread is held, a true referenced_ stands for exactly one count on the parent's loop;
  // HoldLoop, ReleaseLoop and JoinThread depend on this.
  if (worker->referenced_) env->ModifyAsyncRefCount(1);
  env->resources().child_workers().insert(worker);
  uv_mutex_unlock(&worker->mutex_);
}

// Returns without waiting for the thread. The 1 is stored only if the worker's environment is
// published; before that, just the stop flag is set.
void WorkerThread::RequestStop(const Info& info) {
  if (WorkerThread* worker = Holder(info)) worker->Exit(1);
}

void WorkerThread::IsReferenced(const Info& info) {
  if (WorkerThread* worker = Holder(info)) info.GetReturnValue().Set(worker->referenced_);
}

// The guards make repeated calls harmless: the second finds referenced_ true and adds no further
// count.
void WorkerThread::HoldLoop(const Info& info) {
  WorkerThread* worker = Holder(info);
  if (worker == nullptr || worker->referenced_ || !worker->thread_held_) return;
  worker->referenced_ = true;
  worker->parent_env()->ModifyAsyncRefCount(1);
}

// Lets the parent's loop finish while the worker still runs; the thread itself is not affected.
void WorkerThread::ReleaseLoop(const Info& info) {
  WorkerThread* worker = Holder(info);
  if (worker == nullptr || !worker->referenced_ || !worker->thread_held_) return;
  worker->referenced_ = false;
  worker->parent_env()->ModifyAsyncRefCount(-1);
}

void WorkerThread::ReadLimits(const Info& info) {
  WorkerThread* worker = Holder(info);
  if (worker == nullptr) return;
  engine::Isolate* isolate = info.GetIsolate();
  Local<engine::ArrayBuffer> buffer;
  // Allocated before the lock is taken to keep the locked part down to a copy. Script gets a copy,
  // so limits the worker writes back later need another call.
  if (!engine::ArrayBuffer::New(isolate, sizeof(worker->limits_)).ToLocal(&buffer)) return;
  uv_mutex_lock(&worker->mutex_);
  memcpy(buffer->Data(), worker->limits_, sizeof(worker->limits_));
  uv_mutex_unlock(&worker->mutex_);
  Local<engine::Float64Array> limits;
  if (engine::Float64Array::New(buffer, 0, kLimitCount).ToLocal(&limits)) info.GetReturnValue().Set(limits);
}

// requestHeapSnapshot(): a HeapSnapshotRequest, or undefined when the
// worker has no running environment to take the snapshot in.
void WorkerThread::RequestHeapSnapshot(const Info& info) {
  WorkerThread* worker = Holder(info);
  if (worker == nullptr) return;
  Environment* env = worker->parent_env();
  DefaultTriggerIdScope trigger(worker);
  Local<engine::Object> object;
  if (!KeptClassTemplate(env, kHeapSnapshotRequestClass)
           ->InstanceTemplate()
           ->NewInstance(env->context())
           .ToLocal(&object)) {
    return;
  }
  // If the interrupt is refused below, this local hold is the only one and ends on return, and
  // script receives undefined.
  StrongRef request(new HeapSnapshotRequest(env, object));
  const uint64_t number = ++worker->next_snapshot_request_;
  const uint64_t id = worker->thread_id_;
  // Runs on the worker's thread; the worker object lives until its join,
  // which follows the end of that thread.
  auto take = [worker, id, number](Environment* child) {
    // No answer is sent in this case; the parent's request waits in the map until the join clears
    // it.
    if (child->is_stopping()) return;
    std::unique_ptr<engine::HeapSnapshot> snapshot = TakeHeapSnapshot(child);
    // The move-only snapshot is captured by this inner task alone. The outer lambda holds plain
    // values and stays copyable, as std::function requires.
    worker->parent_env()->SetImmediateThreadsafe(
        [worker, id, number, snapshot = std::move(snapshot)](Environment* parent) mutable {
          if (worker->IsLiveIn(parent, id)) worker->DeliverHeapSnapshot(number, std::move(snapshot));
        });
  };
  if (!worker->QueueInterrupt(take)) return;
  // Storing it after queueing is early enough, since delivery runs as a later task on this same
  // thread.
  worker->snapshot_requests_.emplace(number, std::move(request));
  info.GetReturnValue().Set(object);
}

void WorkerThread::DeliverHeapSnapshot(uint64_t number,
                                       std::unique_ptr<engine::HeapSnapshot> snapshot) {
  auto found = snapshot_requests_.find(number);
  if (found == snapshot_requests_.end()) return;
  // Taken out of the map before script is called, because the callback may request another
  // snapshot and change the map. The local keeps the request alive to the end of the call.
  StrongRef request = std::move(found->second);
  snapshot_requests_.erase(found);
  Environment* env = parent_env_;
  if (!env->may_call_into_script()) return;
  engine::Isolate* isolate = env->isolate();
  engine::HandleScope scope(isolate);
  engine::Context::Scope context_scope(env->context());
  auto* wrap = static_cast<AsyncResourceWrap*>(request.get());
  Local<engine::Value> argv[2] = {engine::Undefined(isolate), engine::Undefined(isolate)};
  // Declared outside the branch so that the stream is still held while the callback runs.
  StrongRef stream;
  if (snapshot == nullptr) {
    argv[1] = MakeUvError(isolate, UV_ENOMEM, "heap snapshot");
  } else {
    DefaultTriggerIdScope trigger(wrap);
    stream = CreateHeapSnapshotStream(env, std::move(snapshot));
    if (!stream) return;
    argv[0] = stream.get()->object();
  }
  (void)wrap->MakeCallbackByKey(Text(isolate, "onSnapshot"), 2, argv);
}

// Gives -1 when no environment is published. libuv counts in nanoseconds, so 2500000 becomes 2.5.
// The lock keeps the worker from unpublishing its environment while its loop is read.
void WorkerThread::LoopIdleMillis(const Info& info) {
  WorkerThread* worker = Holder(info);
  if (worker == nullptr) return;
  double result = -1;
  uv_mutex_lock(&worker->mutex_);
  if (worker->child_env_ != nullptr && !worker->stopped_) {
    result = uv_metrics_idle_time(worker->child_env_->event_loop()) / 1e6;
  }
  uv_mutex_unlock(&worker->mutex_);
  info.GetReturnValue().Set(result);
}

void WorkerThread::LoopStartMillis(const Info& info) {
  WorkerThread* worker = Holder(info);
  if (worker == nullptr) return;
  double result = -1;
  uv_mutex_lock(&worker->mutex_);
  if (worker->child_env_ != nullptr && !worker->stopped_) {
    // The worker's thread writes this milestone without taking mutex_, hence the atomic load. A
    // value of 0 or less means the loop has not started and leaves -1; a start 5000000 ns after
    // the process origin gives 5.
    double start;
    __atomic_load(&worker->child_env_->performance_state()->milestones()[kMilestoneLoopStart],
                  &start, __ATOMIC_ACQUIRE);
    if (start > 0) result = (start - static_cast<double>(ProcessTimeOrigin())) / 1e6;
  }
  uv_mutex_unlock(&worker->mutex_);
  info.GetReturnValue().Set(result);
}

}  // namespace fesk
