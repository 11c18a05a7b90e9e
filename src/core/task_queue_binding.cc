// The task-queue binding: how the built-in scripts drive microtasks, the
// tick queue and promise-rejection tracking; and PromiseRejectionHandler,
// the isolate-wide callback through which the engine reports rejections.
//
// The engine reports two kinds of its own accord: a rejection without a
// handler, and a handler added later. The two "after resolved" kinds come
// only when native code asks a settled promise's resolver to settle it
// again; a second settlement by script is invisible to this engine.
//
// A rejection is reported to script inside the promise's own async context
// when the promise carries its ids (under the async-id symbols), else in the
// current one. What the script callback throws is printed and dropped.
#include <atomic>
#include <cstdio>

#include "core/binding.h"
#include "core/binding_methods.h"
#include "core/core_bindings.h"
#include "core/environment.h"
#include "core/exception_guard.h"
#include "core/exception_print.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

std::atomic<uint64_t> rejections_without_handler{0};
std::atomic<uint64_t> handlers_added_after_rejection{0};
TraceSiteSlot unhandled_site;
TraceSiteSlot handled_later_site;
constexpr char kRejectionCategory[] = "fesk.promises.rejections";

void EnqueueMicrotask(const Info& info) {
  CHECK_ARG(info, 0, IsFunction);
  engine::Isolate* isolate = info.GetIsolate();
  isolate->GetCurrentContext()->GetMicrotaskQueue()->EnqueueMicrotask(
      isolate, info[0].As<engine::Function>());
}

void RunMicrotasks(const Info& info) {
  Environment* env = GetCallerEnvironment(info);
  env->microtask_queue()->PerformCheckpoint(env->isolate());
}

void SetTickCallback(const Info& info) {
  CHECK_ARG(info, 0, IsFunction);
  GetCallerEnvironment(info)->set_tick_callback_function(info[0].As<engine::Function>());
}

void SetPromiseRejectCallback(const Info& info) {
  CHECK_ARG(info, 0, IsFunction);
  GetCallerEnvironment(info)->set_promise_reject_callback(info[0].As<engine::Function>());
}

// The counter event of one kind, with the running totals of both kinds.
void TraceRejectionCounts(TraceSiteSlot* site) {
  const uint8_t* flag = CachedCategoryFlag(site, kRejectionCategory);
  TracingController* controller = CurrentTraceController();
  if (!TraceCategoryRecords(flag) || controller == nullptr) return;
  const char* names[] = {"unhandled", "handledAfter"};
  const uint8_t types[] = {kTraceArgTypeInteger, kTraceArgTypeInteger};
  const uint64_t values[] = {
      static_cast<uint64_t>(static_cast<int64_t>(
          static_cast<int32_t>(rejections_without_handler.load(std::memory_order_relaxed)))),
      static_cast<uint64_t>(static_cast<int64_t>(
          static_cast<int32_t>(handlers_added_after_rejection.load(std::memory_order_relaxed)))),
  };
  controller->AddTraceEvent(kTracePhaseCounter, flag, "rejections", nullptr, 0, 0, 2, names, types,
                            values, nullptr, kTraceEventFlagNone);
}

// The id of `object` under `key`: its number, or -1. Nothing when the read
// threw.
engine::Maybe<double> ReadIdFromObject(Environment* env, engine::Local<engine::Object> object,
                                       engine::Local<engine::Symbol> key) {
  engine::Local<engine::Value> value;
  if (!object->Get(env->context(), key).ToLocal(&value)) return engine::Nothing<double>();
  return engine::Just(value->IsNumber() ? value.As<engine::Number>()->Value() : -1.0);
}

engine::Maybe<double> ReadIdFromPromiseResource(Environment* env,
                                                engine::Local<engine::Promise> promise,
                                                engine::Local<engine::Symbol> key) {
  if (promise->InternalFieldCount() == 0) return engine::Just(-1.0);
  engine::Local<engine::Value> resource = promise->GetInternalField(0);
  if (!resource->IsObject()) return engine::Just(-1.0);
  return ReadIdFromObject(env, resource.As<engine::Object>(), key);
}

// The tick state the script half shares with the loop.
void InstallTickInfo(Environment* env, engine::Local<engine::Object> target) {
  target
      ->Set(env->context(),
            engine::String::NewFromUtf8(env->isolate(), "tickInfo").ToLocalChecked(),
            env->tick_info()->fields().GetView())
      .Check();
}

const BindingMember kRejectEvents[] = {
    BindingConstant("kPromiseRejectWithNoHandler", engine::kPromiseRejectWithNoHandler),
    BindingConstant("kPromiseHandlerAddedAfterReject", engine::kPromiseHandlerAddedAfterReject),
    BindingConstant("kPromiseResolveAfterResolved", engine::kPromiseResolveAfterResolved),
    BindingConstant("kPromiseRejectAfterResolved", engine::kPromiseRejectAfterResolved),
};

const BindingMember kMembers[] = {
    {"enqueueMicrotask", EnqueueMicrotask},
    {"setTickCallback", SetTickCallback},
    {"runMicrotasks", RunMicrotasks},
    BindingInstall(InstallTickInfo),
    BindingObjectMember("promiseRejectEvents", kRejectEvents),
    {"setPromiseRejectCallback", SetPromiseRejectCallback},
};

}  // namespace

void PromiseRejectionHandler(engine::PromiseRejectMessage message) {
  engine::Local<engine::Promise> promise = message.GetPromise();
  engine::Isolate* isolate = engine::Isolate::GetCurrent();
  if (!isolate->InContext()) return;
  engine::HandleScope scope(isolate);
  Environment* env = GetIsolateEnvironment(isolate);
  if (env == nullptr || !env->may_call_into_script()) return;
  engine::Local<engine::Function> callback = env->promise_reject_callback();
  // Until the built-in scripts install their callback, rejections are not
  // tracked (user code can reject promises before that, or without it).
  if (callback.IsEmpty()) return;

  engine::PromiseRejectEvent event = message.GetEvent();
  engine::Local<engine::Value> value;
  switch (event) {
    case engine::kPromiseRejectWithNoHandler:
      rejections_without_handler.fetch_add(1);
      TraceRejectionCounts(&unhandled_site);
      value = message.GetValue();
      break;
    case engine::kPromiseHandlerAddedAfterReject:
      handlers_added_after_rejection.fetch_add(1);
      TraceRejectionCounts(&handled_later_site);
      value = engine::Undefined(isolate);
      break;
    case engine::kPromiseRejectAfterResolved:
    case engine::kPromiseResolveAfterResolved:
      value = message.GetValue();
      break;
    default:
      return;
  }
  if (value.IsEmpty()) value = engine::Undefined(isolate);

  ExceptionGuard guard(env, ExceptionGuard::kNormal);
  PerIsolateData* data = env->isolate_data();
  double id, trigger;
  if (!ReadIdFromObject(env, promise, data->async_id_symbol()).To(&id) ||
      !ReadIdFromObject(env, promise, data->trigger_async_id_symbol()).To(&trigger)) {
    return;
  }
  if (id == -1 && trigger == -1) {
    if (!ReadIdFromPromiseResource(env, promise, data->async_id_symbol()).To(&id) ||
        !ReadIdFromPromiseResource(env, promise, data->trigger_async_id_symbol()).To(&trigger)) {
      return;
    }
  }

  bool entered = id != -1 && trigger != -1;
  if (entered) env->async_hooks()->PushContext(id, trigger, promise);
  engine::Local<engine::Value> argv[] = {engine::Integer::New(isolate, event), promise, value};
  (void)callback->Call(env->context(), engine::Undefined(isolate), 3, argv);
  if (entered && env->async_hooks()->execution_id() == id) env->async_hooks()->PopContext(id);

  if (guard.HasCaught() && !guard.HasTerminated()) {
    fprintf(stderr, "Error: the promise rejection callback threw an exception\n");
    PrintCaughtException(isolate, env->context(), guard.try_catch());
  }
}

FESK_BINDING(task_queue, kMembers);

}  // namespace fesk
