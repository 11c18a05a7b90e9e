// The timers binding: the thin script interface to the environment's one
// libuv timer and its immediate check. Script keeps its own timer lists and
// immediate queue; this binding hands the environment the two functions
// that process them, arms the timer for the earliest expiry, switches
// whether timers and immediates keep the loop alive, reports the loop's
// time and shares the three immediate counters.
//
//   loopNow()                         the loop time in ms since the timer base
//                                     (brought up to date first)
//   loopTime                          Float64Array: [0] the loop's cached
//                                     time as of the latest entry from the
//                                     loop into script (no call needed)
//   installCallbacks(immediates, timers)  the functions the environment calls
//   startTimer(ms)                    arms the one timer (one-shot)
//   setTimerRef(flag), setImmediateRef(flag)  only the value true refers
//   immediateCounters                 Uint32Array: queued, referenced,
//                                     outstanding
//
// During the environment's cleanup arming and the keep-alive switches do
// nothing (the environment ignores them).
#include "core/assert.h"
#include "core/binding.h"
#include "core/binding_methods.h"
#include "core/environment.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

void LoopNow(const Info& info) {
  info.GetReturnValue().Set(GetCallerEnvironment(info)->GetNow());
}

void InstallCallbacks(const Info& info) {
  CHECK_ARG(info, 0, IsFunction);
  CHECK_ARG(info, 1, IsFunction);
  Environment* env = GetCallerEnvironment(info);
  env->set_immediate_callback_function(info[0].As<engine::Function>());
  env->set_timers_callback_function(info[1].As<engine::Function>());
}

void StartTimer(const Info& info) {
  Environment* env = GetCallerEnvironment(info);
  int64_t duration = info[0]->IntegerValue(env->context()).FromJust();
  env->ScheduleTimer(duration);
}

void SetTimerRef(const Info& info) {
  GetCallerEnvironment(info)->SetTimerKeepAlive(info[0]->IsTrue());
}

void SetImmediateRef(const Info& info) {
  GetCallerEnvironment(info)->SetImmediateKeepAlive(info[0]->IsTrue());
}

// The counters the script half shares with the loop.
void InstallTimerViews(Environment* env, engine::Local<engine::Object> target) {
  engine::Isolate* isolate = env->isolate();
  engine::Local<engine::Context> context = env->context();
  target
      ->Set(context, engine::String::NewFromUtf8(isolate, "immediateCounters").ToLocalChecked(),
            env->immediate_info()->fields().GetView())
      .Check();
  target
      ->Set(context, engine::String::NewFromUtf8(isolate, "loopTime").ToLocalChecked(),
            env->loop_time().GetView())
      .Check();
}

const BindingMember kMembers[] = {
    {"loopNow", LoopNow, true},
    {"installCallbacks", InstallCallbacks},
    {"startTimer", StartTimer},
    {"setTimerRef", SetTimerRef},
    {"setImmediateRef", SetImmediateRef},
    BindingInstall(InstallTimerViews),
};

}  // namespace

FESK_BINDING(timers, kMembers);

}  // namespace fesk
