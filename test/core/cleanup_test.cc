// Cleanup hooks, at-exit callbacks and the order of an environment's
// tear-down.
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/binding_methods.h"
#include "core/environment.h"
#include "env_test.h"
#include "test_wraps.h"

namespace fesk {
namespace {

using CleanupTest = EnvTest;

struct Recorder {
  TestLog* log;
  const char* name;
};

void RecordHook(void* arg) {
  auto* recorder = static_cast<Recorder*>(arg);
  recorder->log->push_back(recorder->name);
}

TEST_F(CleanupTest, TearDownRunsInOrder) {
  TestLog log;
  Recorder a{&log, "hook A"}, b{&log, "hook B"}, c{&log, "hook C"};
  Recorder exit1{&log, "at-exit 1"}, exit2{&log, "at-exit 2"};
  Recorder late{&log, "hook added by C"};
  new TestTimerWrap(env(), &log);  // open and strongly held: closed by the drain
  env()->AddCleanupHook(RecordHook, &a);
  env()->AddCleanupHook(RecordHook, &b);
  // C registers another hook and queues two immediates; the referenced one
  // runs in the drain after this pass, the unreferenced one is dropped.
  static Recorder* late_hook = &late;
  env()->AddCleanupHook(
      [](void* arg) {
        auto* recorder = static_cast<Recorder*>(arg);
        recorder->log->push_back(recorder->name);
        Environment* e = GetIsolateEnvironment(engine::Isolate::GetCurrent());
        e->AddCleanupHook(RecordHook, late_hook);
        TestLog* log = recorder->log;
        e->SetImmediate([log](Environment*) { log->push_back("referenced immediate"); });
        e->SetImmediate([log](Environment*) { log->push_back("unreferenced immediate"); }, false);
      },
      &c);
  env()->AtExit(RecordHook, &exit1);
  env()->AtExit(
      [](void* arg) {
        RecordHook(arg);
        GetIsolateEnvironment(engine::Isolate::GetCurrent())->AtExit(RecordHook, arg);
      },
      &exit2);

  DestroyEnvironment();
  EXPECT_EQ(log, (TestLog{"closed", "deleted", "hook C", "hook B", "hook A", "referenced immediate",
                          "hook added by C", "at-exit 1", "at-exit 2", "at-exit 2"}));
}

TEST_F(CleanupTest, HooksAreKeyedByFunctionAndArgument) {
  TestLog log;
  Recorder a{&log, "A"}, b{&log, "B"};
  env()->AddCleanupHook(RecordHook, &a);
  env()->AddCleanupHook(RecordHook, &b);
  env()->AddCleanupHook([](void* arg) { static_cast<Recorder*>(arg)->log->push_back("other A"); },
                        &a);
  // A hook that removes one that has yet to run: it is skipped.
  static Recorder* removed = &a;
  env()->AddCleanupHook(
      [](void*) {
        GetIsolateEnvironment(engine::Isolate::GetCurrent())->RemoveCleanupHook(RecordHook, removed);
      },
      nullptr);
  env()->RemoveCleanupHook(RecordHook, &log);  // not registered: nothing happens
  DestroyEnvironment();
  EXPECT_EQ(log, (TestLog{"other A", "B"}));
}

TEST_F(CleanupTest, StopAfterTheDrainIsHarmless) {
  env()->set_stopping(true);
  env()->RunCleanup();
  env()->Stop();  // the loop handles are closed: nothing is signalled
  env()->Stop();
  DestroyEnvironment();
}

TEST_F(CleanupTest, DescriptorTracking) {
  // Tracking is off for this environment: nothing is recorded or warned.
  env()->TrackFd(5);
  EXPECT_TRUE(env()->tracked_fds().empty());

  RunChecked("globalThis.warnings = []");
  env()->process_object()
      ->Set(context(), env()->isolate_data()->emit_warning_string(),
            Fn("(function (message) { warnings.push(message); })"))
      .Check();
  Environment tracking(env()->isolate_data(), engine::Context::New(isolate()), {"fesk"}, {},
                       kEnvDefaultFlags | kTrackUnmanagedFds);
  tracking.process_object()
      ->Set(tracking.context(), env()->isolate_data()->emit_warning_string(),
            Fn("(function (message) { warnings.push(message); })"))
      .Check();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  tracking.TrackFd(fds[0]);
  tracking.TrackFd(fds[0]);
  tracking.TrackFd(fds[1]);
  tracking.UntrackFd(fds[1]);
  tracking.UntrackFd(fds[1]);
  EXPECT_EQ(Number("warnings.length"), 2);
  tracking.set_stopping(true);
  tracking.RunCleanup();  // closes fds[0]
  EXPECT_EQ(close(fds[0]), -1);
  EXPECT_EQ(close(fds[1]), 0);
}

}  // namespace
}  // namespace fesk
