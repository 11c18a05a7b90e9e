// The signal binding "signal_wrap": Signal, a handle that watches one
// operating-system signal through libuv and calls its onsignal(signal
// number) on the loop thread; and the process-wide count of active watchers
// per signal, which HasSignalWatcher answers.
//
//   Signal()                   1 internal field; close, hasRef, ref, unref
//     start(signal)            0 or a negative libuv code
//     stop()                   0 or a negative libuv code
//
// Easy to get wrong: the counts are shared by every environment and worker
// of the process, so they change only under one mutex; and a watcher closed
// while active must give its count back, or the signal would look watched
// for the rest of the process.
#include "net/signal_watchers.h"

#include <uv.h>

#include <map>

#include "core/assert.h"
#include "core/binding.h"
#include "core/binding_methods.h"
#include "core/environment.h"
#include "core/loop_handle_wrap.h"
#include "net/stream_api.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

struct WatcherCounts {
  uv_mutex_t mutex;
  std::map<int32_t, int64_t> counts;
  WatcherCounts() { CHECK_EQ(uv_mutex_init(&mutex), 0); }
};

void (*last_watcher_gone_hook)(int32_t) = nullptr;

WatcherCounts& Counts() {
  static WatcherCounts* counts = new WatcherCounts();
  return *counts;
}

class SignalWrap final : public LoopHandleWrap {
 public:
  SignalWrap(Environment* env, engine::Local<engine::Object> object)
      : LoopHandleWrap(env, object, reinterpret_cast<uv_handle_t*>(&handle_), PROVIDER_SIGNAL) {
    CHECK_EQ(uv_signal_init(env->event_loop(), &handle_), 0);
  }

  // The count is given back after libuv let go of the signal, so that the
  // hook for the last watcher sees the signal's disposition as libuv left
  // it (the default action).
  void Close(engine::Local<engine::Value> close_callback) override {
    const bool was_active = active_;
    const int signal_number = handle_.signum;
    active_ = false;
    LoopHandleWrap::Close(close_callback);
    if (was_active) ReleaseSignalWatcher(signal_number);
  }

  void MemoryInfo(MemoryGraph*) const override {}
  const char* MemoryInfoName() const override { return "SignalWrap"; }
  size_t SelfSize() const override { return sizeof(*this); }

  static void New(const Info& info) {
    new SignalWrap(GetCallerEnvironment(info), info.This());
  }

  static void Start(const Info& info) {
    auto* wrap = BindingObject::Unwrap<SignalWrap>(info.Holder());
    if (wrap == nullptr) return;
    int32_t signal_number;
    if (!info[0]->Int32Value(wrap->env()->context()).To(&signal_number)) return;
    const int err = uv_signal_start(&wrap->handle_, OnSignal, signal_number);
    if (err == 0) {
      CHECK(!wrap->active_);
      wrap->active_ = true;
      AddSignalWatcher(signal_number);
    }
    info.GetReturnValue().Set(err);
  }

  static void Stop(const Info& info) {
    auto* wrap = BindingObject::Unwrap<SignalWrap>(info.Holder());
    if (wrap == nullptr) return;
    const bool was_active = wrap->active_;
    const int signal_number = wrap->handle_.signum;
    wrap->active_ = false;
    const int err = uv_signal_stop(&wrap->handle_);
    if (was_active) ReleaseSignalWatcher(signal_number);
    info.GetReturnValue().Set(err);
  }

 private:
  static void OnSignal(uv_signal_t* handle, int signal_number) {
    auto* wrap = static_cast<SignalWrap*>(static_cast<LoopHandleWrap*>(handle->data));
    Environment* env = wrap->env();
    engine::Isolate* isolate = env->isolate();
    engine::HandleScope scope(isolate);
    engine::Context::Scope context_scope(env->context());
    if (!wrap->has_object()) return;
    engine::Local<engine::Value> callback;
    if (!wrap->object()->Get(env->context(), env->isolate_data()->onsignal_string())
             .ToLocal(&callback) ||
        !callback->IsFunction()) {
      return;
    }
    engine::Local<engine::Value> argv[] = {engine::Integer::New(isolate, signal_number)};
    (void)wrap->MakeCallback(callback.As<engine::Function>(), 1, argv);
  }

  uv_signal_t handle_;
  bool active_ = false;
};

const BindingMethod kSignalMethods[] = {
    {"start", SignalWrap::Start},
    {"stop", SignalWrap::Stop},
};

const BindingClass kSignalClass = {"Signal", LoopHandleWrap::ClassTemplate, SignalWrap::New,
                                   kSignalMethods};

const BindingMember kMembers[] = {
    BindingClassMember(kSignalClass),
};

}  // namespace

void AddSignalWatcher(int32_t signal_number) {
  WatcherCounts& counts = Counts();
  uv_mutex_lock(&counts.mutex);
  ++counts.counts[signal_number];
  uv_mutex_unlock(&counts.mutex);
}

void ReleaseSignalWatcher(int32_t signal_number) {
  WatcherCounts& counts = Counts();
  uv_mutex_lock(&counts.mutex);
  const int64_t left = --counts.counts[signal_number];
  CHECK_GE(left, 0);
  if (left == 0) counts.counts.erase(signal_number);
  uv_mutex_unlock(&counts.mutex);
  if (left == 0 && last_watcher_gone_hook != nullptr) last_watcher_gone_hook(signal_number);
}

void SetLastSignalWatcherGoneHook(void (*hook)(int32_t signal_number)) {
  last_watcher_gone_hook = hook;
}

bool HasSignalWatcher(int32_t signal_number) {
  WatcherCounts& counts = Counts();
  uv_mutex_lock(&counts.mutex);
  const bool watched = counts.counts.count(signal_number) != 0;
  uv_mutex_unlock(&counts.mutex);
  return watched;
}

FESK_BINDING(signal_wrap, kMembers);

}  // namespace fesk
