// The worker binding "worker": worker threads, and what an environment
// knows of the thread it runs on.
//
//   WorkerThread(variables, runtimeArgs, limits, watchDescriptors)
//     launch()               starts the thread; throws when it cannot
//     requestStop()          stops the worker with exit code 1
//     isReferenced(), holdLoop(), releaseLoop()
//     readLimits()           the four resource limits in force (a Float64Array)
//     requestHeapSnapshot()  a HeapSnapshotRequest whose onSnapshot(stream)
//                            gets the worker's heap snapshot (taken on its
//                            thread), onSnapshot(undefined, error) when memory
//                            ran out; undefined when the worker has no
//                            running environment. A request still pending at
//                            the worker's exit gets no call.
//     loopIdleMillis(), loopStartMillis()   -1 while the worker has no loop
//   environmentPort()        this environment's port to its parent (workers)
//   threadNumber, onMainThread, controlsProcess
//   limitsArray              a worker's limits as they stood at its start
//   LIMIT_YOUNG_MB, LIMIT_OLD_MB, LIMIT_CODE_MB, LIMIT_STACK_MB, LIMIT_COUNT
//
// A worker's script object gets `port` (the parent's end of the channel to
// the worker; undefined after the exit), `threadNumber`, and, when the
// runtime arguments were refused, `rejectedRuntimeArgs` instead of a
// native worker; its `onThreadExit(code, errorCode, errorMessage)` is called
// once the thread has been joined.
#include "core/binding.h"
#include "core/binding_methods.h"
#include "core/binding_table.h"
#include "core/environment.h"
#include "worker/worker_thread.h"

namespace fesk {

namespace {

using engine::Local;
using Info = engine::FunctionCallbackInfo<engine::Value>;

Local<engine::String> Text(engine::Isolate* isolate, const char* text) {
  return engine::String::NewFromUtf8(isolate, text).ToLocalChecked();
}

void EnvironmentPort(const Info& info) {
  Environment* env = GetCallerEnvironment(info);
  if (env == nullptr) return;
  Local<engine::Object> port = env->environment_message_port();
  if (!port.IsEmpty()) info.GetReturnValue().Set(port);
}

void InstallThreadFacts(Environment* env, Local<engine::Object> target) {
  engine::Isolate* isolate = env->isolate();
  Local<engine::Context> context = env->context();
  target->Set(context, Text(isolate, "threadNumber"),
              engine::Number::New(isolate, static_cast<double>(env->thread_id())))
      .Check();
  target->Set(context, Text(isolate, "onMainThread"),
              engine::Boolean::New(isolate, env->is_main_thread()))
      .Check();
  target->Set(context, Text(isolate, "controlsProcess"),
              engine::Boolean::New(isolate, env->owns_process_state()))
      .Check();
  if (env->is_main_thread()) return;
  auto* worker = static_cast<WorkerThread*>(env->isolate_data()->worker_context());
  Local<engine::ArrayBuffer> buffer =
      engine::ArrayBuffer::New(isolate, kLimitCount * sizeof(double)).ToLocalChecked();
  auto* limits = static_cast<double*>(buffer->Data());
  for (int i = 0; i < kLimitCount; ++i) limits[i] = worker->limit(i);
  target->Set(context, Text(isolate, "limitsArray"),
              engine::Float64Array::New(buffer, 0, kLimitCount).ToLocalChecked())
      .Check();
}

const BindingMember kWorkerMethods[] = {
    {"launch", WorkerThread::Launch},
    {"requestStop", WorkerThread::RequestStop},
    {"isReferenced", WorkerThread::IsReferenced, true},
    {"holdLoop", WorkerThread::HoldLoop},
    {"releaseLoop", WorkerThread::ReleaseLoop},
    {"readLimits", WorkerThread::ReadLimits, true},
    {"requestHeapSnapshot", WorkerThread::RequestHeapSnapshot},
    {"loopIdleMillis", WorkerThread::LoopIdleMillis, true},
    {"loopStartMillis", WorkerThread::LoopStartMillis, true},
};
const BindingClass kWorkerClass = {"WorkerThread", AsyncResourceWrap::ClassTemplate,
                                   WorkerThread::New, kWorkerMethods};

const BindingMember kMembers[] = {
    BindingClassMember(kWorkerClass),
    BindingLazyClass(kHeapSnapshotRequestClass),
    {"environmentPort", EnvironmentPort, true},
    BindingInstall(InstallThreadFacts),
    BindingConstant("LIMIT_YOUNG_MB", kLimitYoungMb),
    BindingConstant("LIMIT_OLD_MB", kLimitOldMb),
    BindingConstant("LIMIT_CODE_MB", kLimitCodeMb),
    BindingConstant("LIMIT_STACK_MB", kLimitStackMb),
    BindingConstant("LIMIT_COUNT", kLimitCount),
};

}  // namespace

FESK_BINDING(worker, kMembers);

}  // namespace fesk
