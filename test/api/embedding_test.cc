// The embedding interface as a host program uses it: an environment made
// through EnvironmentSetup, cleanup hooks and at-exit callbacks at its
// teardown, embedder resources seen by the async hooks, and every form of
// call into script.
#include "api/embedding.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <uv.h>

#include <string>
#include <vector>

#include "core/death_test.h"
#include "core/env_test.h"
#include "core/task_platform.h"
#include "core/test_wraps.h"
#include "startup/binding_list.h"
#include "startup/environment_setup.h"
#include "startup/run_loop.h"

namespace fesk {
namespace {

// Takes an environment from creation to teardown as a host would and compares two logs: the
// script's events array, filled by async hooks and callbacks, and teardown_log, filled by native
// hooks. Both comparisons are about order, so moving a registration or a call changes the expected
// text. Smaller tests then cover diagnostic names, signal names and the abort when a cleanup hook
// is added twice.
std::vector<std::string> teardown_log;

// The argument must be a C string that is still valid at teardown; the test passes literals.
void LogHook(void* arg) { teardown_log.push_back(static_cast<const char*>(arg)); }

// Completes on a later loop turn: a timer fires, and the completion comes
// once the timer is closed, so that teardown must keep the loop running.
struct LateHook {
  uv_loop_t* loop;
  uv_timer_t timer;
  std::unique_ptr<AsyncCleanupHookHandle> handle;
  void (*done)(void*);
  void* done_arg;
};

// Only stores the completion and returns. The call to done comes two callbacks later, from the
// timer's close callback.
void StartLateHook(void* arg, void (*done)(void*), void* done_arg) {
  auto* hook = static_cast<LateHook*>(arg);
  teardown_log.push_back("late started");
  RemoveAsyncEnvCleanupHook(hook->handle.get());  // started: changes nothing
  hook->done = done;
  hook->done_arg = done_arg;
  uv_timer_init(hook->loop, &hook->timer);
  // Both callbacks receive only the handle, so this is how they get back to the LateHook.
  hook->timer.data = hook;
  // Fires once after 5 ms, so completion cannot happen inside this call and the older hook A gets
  // its turn first.
  uv_timer_start(
      &hook->timer,
      [](uv_timer_t* timer) {
        // Completion waits for the close callback because the timer lives inside the LateHook:
        // libuv may still use its memory until then.
        uv_close(reinterpret_cast<uv_handle_t*>(timer), [](uv_handle_t* closed) {
          auto* hook = static_cast<LateHook*>(closed->data);
          teardown_log.push_back("late done");
          hook->done(hook->done_arg);
        });
      },
      5, 0);
}

// Should removal fail, this entry would show up in the log and break the final comparison.
void NeverRuns(void*, void (*)(void*), void*) { teardown_log.push_back("removed hook ran"); }

engine::Local<engine::Value> Global(engine::Local<engine::Context> context, const char* name) {
  engine::Isolate* isolate = context->GetIsolate();
  return context->Global()
      ->Get(context, engine::String::NewFromUtf8(isolate, name).ToLocalChecked())
      .ToLocalChecked();
}

std::string Text(engine::Isolate* isolate, engine::Local<engine::Value> value) {
  engine::String::Utf8Value text(isolate, value);
  return std::string(*text, text.length());
}

// The ours set limits the log to resources of type Embedded, so the runtime's own async activity
// does not disturb the expected string. The uncaughtException listener records the throws from
// fail() and lets the program go on.
constexpr char kMainScript[] = R"JS(
  const hooks = require('async_hooks');
  const ours = new Set();
  globalThis.events = [];
  hooks.createHook({
    init(id, type, trigger) {
      if (type !== 'Embedded') return;
      ours.add(id);
      events.push(`init ${id} ${trigger}`);
    },
    before(id) { if (ours.has(id)) events.push(`before ${id}`); },
    after(id) { if (ours.has(id)) events.push(`after ${id}`); },
    destroy(id) { if (ours.has(id)) events.push(`destroy ${id}`); },
  }).enable();
  process.on('uncaughtException', (error) => events.push(`uncaught ${error.message}`));
  globalThis.target = {
    count: 42,
    add(a, b) {
      events.push(`add ${hooks.executionAsyncId()} ${hooks.triggerAsyncId()}`);
      return a + b;
    },
    fail() { throw new Error('boom'); },
  };
)JS";

TEST(Embedding, AHostProgramDrivesAnEnvironment) {
  RegisterAllBindings();
  TaskPlatform platform(2);
  // The log is a global, so entries from an earlier run in the same process have to go.
  teardown_log.clear();
  std::vector<std::string> errors;
  // Declared outside the block because teardown runs when setup is destroyed, and it still uses
  // the timer and the stored completion.
  LateHook late{};
  {
    EnvironmentSetup setup(&platform, &errors, [](EnvironmentSetup* s) {
      return CreateEnvironment(s->SetupIsolateData(), s->SetupContext(), {"fesk"}, {});
    });
    ASSERT_TRUE(errors.empty());
    EXPECT_NE(setup.SetupAllocator(), nullptr);
    engine::Isolate* isolate = setup.SetupIsolate();
    Environment* env = setup.SetupEnvironment();
    engine::Isolate::Scope isolate_scope(isolate);
    engine::HandleScope scope(isolate);
    // Outside every context the isolate has no environment.
    EXPECT_EQ(CurrentExecutionAsyncId(isolate), kDefaultTriggerAsyncId);
    EXPECT_EQ(CurrentTriggerAsyncId(isolate), kDefaultTriggerAsyncId);

    engine::Local<engine::Context> context = setup.SetupContext();
    engine::Context::Scope context_scope(context);
    ASSERT_FALSE(StartEnvironmentMain(env, kMainScript).IsEmpty());
    // The main script has returned: the host runs at the top level.
    EXPECT_EQ(CurrentExecutionAsyncId(isolate), 0);

    // Hooks run newest first: B, the late hook, A; the removed ones never.
    AddEnvCleanupHook(isolate, LogHook, const_cast<char*>("A"));
    late.loop = setup.SetupLoop();
    late.handle = AddAsyncEnvCleanupHook(isolate, StartLateHook, &late);
    std::unique_ptr<AsyncCleanupHookHandle> removed =
        AddAsyncEnvCleanupHook(isolate, NeverRuns, nullptr);
    AddEnvCleanupHook(isolate, LogHook, const_cast<char*>("B"));
    AddEnvCleanupHook(isolate, LogHook, const_cast<char*>("removed"));
    RemoveEnvCleanupHook(isolate, LogHook, const_cast<char*>("removed"));
    RemoveAsyncEnvCleanupHook(removed.get());
    AddAtExitCallback(env, LogHook, const_cast<char*>("at exit"));

    engine::Local<engine::Object> target = Global(context, "target").As<engine::Object>();
    engine::Local<engine::Value> args[] = {engine::Number::New(isolate, 2),
                                           engine::Number::New(isolate, 3)};
    {
      // Gets async id 2 with trigger 0. It is destroyed at the end of this block, yet "destroy 2"
      // follows "add 0 0" in the log: destroy events are reported later than the destruction.
      EmbedderAsyncResource resource(isolate, target, "Embedded");
      EXPECT_EQ(resource.TriggerId(), 0);
      EXPECT_TRUE(resource.Resource()->StrictEquals(target));
      engine::Local<engine::Value> result;
      ASSERT_TRUE(resource.MakeCallback("add", 2, args).ToLocal(&result));
      EXPECT_EQ(result->NumberValue(context).FromJust(), 5);
      // A name holding a number: undefined, and no call (no hook events).
      ASSERT_TRUE(resource.MakeCallback("count", 0, nullptr).ToLocal(&result));
      EXPECT_TRUE(result->IsUndefined());
      // A throwing function: undefined with no scope open, empty inside one.
      ASSERT_TRUE(resource.MakeCallback("fail", 0, nullptr).ToLocal(&result));
      EXPECT_TRUE(result->IsUndefined());
      {
        // Adds "before 2" for the scope, "before 2" for the inner call and then "uncaught boom" to
        // the log.
        EmbedderCallbackScope callback_scope(&resource);
        EXPECT_TRUE(resource.MakeCallback("fail", 0, nullptr).IsEmpty());
      }
    }

    engine::Local<engine::Function> add =
        target->Get(context, engine::String::NewFromUtf8(isolate, "add").ToLocalChecked())
            .ToLocalChecked()
            .As<engine::Function>();
    // The trigger 7 is an arbitrary id that no resource here has. It only has to come back
    // unchanged, in "init 3 7" and "add 3 7".
    AsyncContext explicit_context = EmitEmbedderAsyncInit(isolate, target, "Embedded", 7);
    engine::Local<engine::Value> result;
    ASSERT_TRUE(
        EmbedderMakeCallback(isolate, target, add, 2, args, explicit_context).ToLocal(&result));
    EXPECT_EQ(result->NumberValue(context).FromJust(), 5);
    // No object owns this id, so the host has to report its end itself.
    EmitEmbedderAsyncDestroy(env, explicit_context);
    // Passes no async context: add sees ids 0 and 0, and no before or after event is logged.
    ASSERT_TRUE(InternalMakeCallback(isolate, target, add, 2, args).ToLocal(&result));
    EXPECT_EQ(result->NumberValue(context).FromJust(), 5);

    // Starts at -1 so that the 0 expected below must have been written by the call.
    int32_t code = -1;
    // The events are read only after the loop has run, which leaves room for destroy events that
    // arrive late.
    EXPECT_TRUE(RunEventLoopUntilDone(env).To(&code));
    EXPECT_EQ(code, 0);
    // Calls the array's own join with no arguments, which puts commas between the entries.
    EXPECT_EQ(Text(isolate, Global(context, "events").As<engine::Object>()->Get(
                                context, engine::String::NewFromUtf8(isolate, "join").ToLocalChecked())
                                .ToLocalChecked()
                                .As<engine::Function>()
                                ->Call(context, Global(context, "events"), 0, nullptr)
                                .ToLocalChecked()),
              // A throw skips the after hook; inside the callback scope the
              // scope's own before comes first.
              "init 2 0,before 2,add 2 0,after 2,before 2,uncaught boom,before 2,before 2,"
              "uncaught boom,init 3 7,before 3,add 3 7,after 3,add 0 0,destroy 2,destroy 3");
    // The last entry made before setup goes out of scope, so whatever follows it in the log comes
    // from teardown.
    teardown_log.push_back("loop done");
  }
  // The late hook has only started when A runs, so A precedes "late done". The at-exit callback
  // comes after the asynchronous hook has completed.
  EXPECT_EQ(teardown_log, (std::vector<std::string>{"loop done", "B", "late started", "A",
                                                    "late done", "at exit"}));
}

using EmbeddingTest = EnvTest;

TEST_F(EmbeddingTest, DiagnosticNamesCarryTheThreadAndAsyncIds) {
  auto* resource = new TestResource(env());
  std::string thread = std::to_string(env()->thread_id());
  // The cast prints the id as a whole number, which is the form the name uses.
  EXPECT_EQ(resource->DiagnosticName(),
            "TestResource (" + thread + ":" +
                std::to_string(static_cast<int64_t>(resource->get_async_id())) + ")");
  // After this the object still exists but its id reads as -1.
  resource->EmitDestroy();
  EXPECT_EQ(resource->DiagnosticName(), "TestResource (" + thread + ":-1)");
}

// Numbers without a name must give an empty string and not null, which EXPECT_STREQ would tell
// apart. That covers 0, the first real-time signal and 65.
TEST(Embedding, SignalNamesFollowThisPlatform) {
  const std::pair<int, const char*> cases[] = {
      {SIGHUP, "SIGHUP"}, {SIGQUIT, "SIGQUIT"}, {SIGABRT, "SIGABRT"}, {SIGWINCH, "SIGWINCH"},
      {SIGSYS, "SIGSYS"}, {0, ""},              {SIGRTMIN, ""},       {65, ""},
  };
  for (const auto& [signal, name] : cases) EXPECT_STREQ(SignalName(signal), name) << signal;
}

class EmbeddingDeathTest : public EnvTest {
 protected:
  void SetUp() override {
    // In this style googletest runs the test binary again for the death statement instead of only
    // forking, which matters in a process that has other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EnvTest::SetUp();
  }
};

void Noop(void*) {}

TEST_F(EmbeddingDeathTest, AddingTheSameHookTwiceStopsTheProcess) {
  // Static storage gives the hook an address that stays valid beyond this function.
  static int arg;
  AddEnvCleanupHook(isolate(), Noop, &arg);
  // The second add runs in the child process, so this process still has a single registration for
  // the removal below.
  EXPECT_EXIT(AddEnvCleanupHook(isolate(), Noop, &arg), ExitedWithAbortStatus(), "");
  RemoveEnvCleanupHook(isolate(), Noop, &arg);
}

}  // namespace
}  // namespace fesk
