// Whole environments on a loop of their own: bootstrapped by the built-in
// scripts, started with a main script, run until done and torn down. The
// set-up's destructor closes the loop and fails the test when a handle was
// left open.
#include <gtest/gtest.h>
#include <uv.h>

#include <string>
#include <vector>

#include "core/binding_registry.h"
#include "core/task_platform.h"
#include "startup/binding_list.h"
#include "startup/environment_setup.h"
#include "startup/run_loop.h"

namespace fesk {
namespace {

// What the natives below write, and the loop they schedule work on.
std::string events;
uv_loop_t* running_loop = nullptr;

void Record(const engine::FunctionCallbackInfo<engine::Value>& info) {
  engine::String::Utf8Value text(info.GetIsolate(), info[0]);
  events += std::string(*text, text.length()) + ";";
}

// Starts a referenced 1 ms timer that closes itself: work that keeps the
// loop alive for one more turn.
void ScheduleWork(const engine::FunctionCallbackInfo<engine::Value>&) {
  auto* timer = new uv_timer_t;
  uv_timer_init(running_loop, timer);
  uv_timer_start(
      timer,
      [](uv_timer_t* handle) {
        uv_close(reinterpret_cast<uv_handle_t*>(handle),
                 [](uv_handle_t* closed) { delete reinterpret_cast<uv_timer_t*>(closed); });
      },
      1, 0);
}

struct RunResult {
  bool hasExitCode;
  int32_t exitCode;
};

class RunLoopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterAllBindings(); }

  void SetUp() override { events.clear(); }

  // Runs `source` as the main script of a new environment (as a function of
  // process and require, with record() and scheduleWork() as globals).
  // `before` runs on the started environment before its loop.
  RunResult Run(const char* source,
                const std::function<void(Environment*)>& before = [](Environment*) {}) {
    std::vector<std::string> errors;
    EnvironmentSetup setup(&platform_, &errors, [](EnvironmentSetup* s) {
      return CreateEnvironment(s->SetupIsolateData(), s->SetupContext(), {"fesk"}, {});
    });
    EXPECT_TRUE(errors.empty());
    running_loop = setup.SetupLoop();
    engine::Isolate::Scope isolate_scope(setup.SetupIsolate());
    engine::HandleScope scope(setup.SetupIsolate());
    engine::Local<engine::Context> context = setup.SetupContext();
    engine::Context::Scope context_scope(context);
    for (const auto& [name, callback] :
         {std::make_pair("record", Record), std::make_pair("scheduleWork", ScheduleWork)}) {
      context->Global()
          ->Set(context, engine::String::NewFromUtf8(setup.SetupIsolate(), name).ToLocalChecked(),
                engine::Function::New(context, callback).ToLocalChecked())
          .Check();
    }
    Environment* env = setup.SetupEnvironment();
    EXPECT_FALSE(StartEnvironmentMain(env, source).IsEmpty());
    before(env);
    int32_t code = 0;
    bool has_code = RunEventLoopUntilDone(env).To(&code);
    return RunResult{has_code, code};
  }

  TaskPlatform platform_{2};
};

TEST_F(RunLoopTest, BeforeExitRunsAgainWhileItSchedulesWork) {
  RunResult result = Run(R"JS(
    let turns = 0;
    process.on('beforeExit', (code) => {
      record('beforeExit ' + code);
      if (++turns < 3) scheduleWork();
    });
    process.on('exit', (code) => record('exit ' + code));
  )JS");
  EXPECT_TRUE(result.hasExitCode);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(events, "beforeExit 0;beforeExit 0;beforeExit 0;exit 0;");
}

TEST_F(RunLoopTest, ExitCodeIsReadBackAfterTheExitEvent) {
  struct Case {
    const char* source;
    const char* events;
    int32_t code;
  };
  const Case cases[] = {
      {"process.on('exit', (c) => { record(c); process.exitCode = 5; });", "0;", 5},
      {"process.exitCode = 2.7; process.on('exit', record);", "2;", 2},
      {"process.exitCode = 'many'; process.on('exit', record);", "0;", 0},
      {"process.exitCode = 2 ** 32 + 6; process.on('exit', record);", "6;", 6},
      {"process.exitCode = -1; process.on('exit', record);", "-1;", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    events.clear();
    RunResult result = Run(c.source);
    EXPECT_TRUE(result.hasExitCode);
    EXPECT_EQ(result.exitCode, c.code);
    EXPECT_EQ(events, c.events);
  }
}

TEST_F(RunLoopTest, AStoppedEnvironmentHasNoExitCodeAndNoEvents) {
  RunResult result = Run(R"JS(
    process.on('beforeExit', () => record('beforeExit'));
    process.on('exit', () => record('exit'));
    scheduleWork();
  )JS",
                         [](Environment* env) { StopEnvironment(env); });
  EXPECT_FALSE(result.hasExitCode);
  EXPECT_EQ(events, "");
}

TEST_F(RunLoopTest, ScriptExitGoesThroughTheEnvironmentsExitHandler) {
  RunResult result = Run("record('main'); process.on('exit', (c) => record('exit ' + c));",
                         [](Environment* env) {
                           env->set_exit_handler([](Environment* stopped, int32_t code) {
                             events += "handler " + std::to_string(code) + ";";
                             stopped->Stop();
                           });
                           engine::Isolate* isolate = env->isolate();
                           engine::Local<engine::Script> script =
                               engine::Script::Compile(
                                   env->context(),
                                   engine::String::NewFromUtf8(isolate, "process.exit(4)")
                                       .ToLocalChecked())
                                   .ToLocalChecked();
                           (void)script->Run(env->context());
                         });
  EXPECT_FALSE(result.hasExitCode);
  EXPECT_EQ(events, "main;exit 4;handler 4;");
}

TEST_F(RunLoopTest, ABootstrapThatThrowsMakesNoEnvironment) {
  std::vector<std::string> errors;
  bool made = true;
  EnvironmentSetup setup(&platform_, &errors, [&](EnvironmentSetup* s) {
    // A global `process` that cannot be redefined breaks the first
    // bootstrap script; the half-made environment is destroyed again.
    engine::Isolate* isolate = s->SetupIsolate();
    engine::TryCatch try_catch(isolate);
    engine::Local<engine::Context> context = s->SetupContext();
    (void)engine::Script::Compile(context, engine::String::NewFromUtf8(
                                              isolate, "Object.defineProperty(globalThis, 'process', { value: 1 })")
                                              .ToLocalChecked())
        .ToLocalChecked()
        ->Run(context);
    Environment* env = CreateEnvironment(s->SetupIsolateData(), context, {"fesk"}, {});
    made = env != nullptr;
    EXPECT_TRUE(try_catch.HasCaught());
    return env;
  });
  EXPECT_FALSE(made);
}

}  // namespace
}  // namespace fesk
