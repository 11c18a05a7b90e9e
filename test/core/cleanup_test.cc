// Cleanup hooks, at-exit callbacks and the order of an environment's
// tear-down.
#include <gtest/gtest.h>

#include <atomic>
#include <unistd.h>

#include <map>
#include <random>
#include <utility>

#include "core/binding_methods.h"
#include "core/env_cleanup_hooks.h"
#include "core/environment.h"
#include "env_test.h"
#include "test_wraps.h"
#include "core/child_thread.h"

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

void OnStatDuringDrain(uv_fs_t* req) {
  auto* wrap = static_cast<TestFsReq*>(TestFsReq::From(req));
  StrongRef keep(wrap);
  wrap->log()->push_back("completed");
  wrap->Detach();
}

TEST_F(CleanupTest, TheDrainWaitsForRequestsInFlight) {
  TestLog log;
  Recorder hook{&log, "hook"};
  env()->AddCleanupHook(RecordHook, &hook);
  auto* req = new TestFsReq(env(), &log);
  ASSERT_EQ(req->Dispatch(uv_fs_stat, "/", OnStatDuringDrain), 0);
  DestroyEnvironment();
  EXPECT_EQ(log, (TestLog{"completed", "deleted", "hook"}));
}

// A request that logs its deletion by name and may hold another one.
class NamedReq final : public RequestWrap<uv_fs_t> {
 public:
  NamedReq(Environment* env, TestLog* log, const char* name)
      : RequestWrap(env, NewWrapObject(env, AsyncResourceWrap::ClassTemplate(env)),
                    PROVIDER_FSREQCALLBACK),
        log_(log),
        name_(name) {}
  ~NamedReq() override { log_->push_back(std::string("deleted ") + name_); }
  StrongRef held;

  void MemoryInfo(MemoryGraph*) const override {}
  const char* MemoryInfoName() const override { return "NamedReq"; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  TestLog* log_;
  const char* name_;
};

// Requests have no cleanup hooks of their own: tear-down frees what the
// drain left on the request list before the hooks of the pass run, detaches
// a request still pinned (it goes with its last reference), and copes with a
// request whose deletion deletes the next one on the list.
TEST_F(CleanupTest, RequestsLeftOnTheListAreFreedBeforeTheHooks) {
  TestLog log;
  Recorder hook{&log, "hook"};
  env()->AddCleanupHook(RecordHook, &hook);
  new NamedReq(env(), &log, "never dispatched");
  auto* owner = new NamedReq(env(), &log, "owner");
  auto* owned = new NamedReq(env(), &log, "owned");
  owner->held.Reset(owned);
  owned->Detach();  // goes with the owner's reference
  auto* pinned = new NamedReq(env(), &log, "pinned");
  auto* strong = new StrongRef(pinned);
  env()->set_stopping(true);
  env()->RunCleanup();
  EXPECT_EQ(log, (TestLog{"deleted never dispatched", "deleted owner", "deleted owned", "hook"}));
  delete strong;
  EXPECT_EQ(log.back(), "deleted pinned");
}

TEST_F(CleanupTest, ExitGoesThroughTheExitHandler) {
  int exited_with = -1;
  env()->set_exit_handler([&](Environment*, int32_t code) { exited_with = code; });
  env()->Exit(3);
  EXPECT_EQ(exited_with, 3);
  // A hook that throws ends the environment with code 7.
  SetGlobal("hooks", LoadBinding("async_hooks"));
  RunChecked(R"JS(
    const noop = () => {};
    hooks.installHooks({ init() { throw new Error('init hook'); }, before: noop, after: noop,
                         destroy: noop, promiseResolve: noop });
    hooks.hookCounters[hooks.constants.kInit] = 1;
  )JS");
  engine::HandleScope scope(isolate());
  new TestResource(env());
  EXPECT_EQ(exited_with, 7);
}

// A child thread that runs until asked to stop.
class TestChild final : public ChildThread {
 public:
  explicit TestChild(Environment* parent) : ChildThread(parent) {
    CHECK_EQ(uv_thread_create(&thread_, Run, this), 0);
    parent->resources().child_workers().insert(this);
  }
  void Exit(int32_t code, const char*, const char*) override {
    exit_code = code;
    stop.store(true);
  }
  void JoinThread() override {
    CHECK_EQ(uv_thread_join(&thread_), 0);
    parent_env_->resources().child_workers().erase(this);
    joined = true;
  }

  std::atomic<bool> stop{false};
  int32_t exit_code = -1;
  bool joined = false;

 private:
  static void Run(void* arg) {
    while (!static_cast<TestChild*>(arg)->stop.load()) usleep(1000);
  }
  uv_thread_t thread_;
};

TEST_F(CleanupTest, WorkersAreStoppedAndJoined) {
  EXPECT_EQ(env()->ParentEnvironment(), nullptr);
  TestChild child(env());
  EXPECT_EQ(env()->resources().child_workers().size(), 1u);
  env()->StopWorkers();
  EXPECT_EQ(child.exit_code, 1);
  EXPECT_TRUE(child.joined);
  EXPECT_TRUE(env()->resources().child_workers().empty());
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
  EXPECT_EQ(env()->resources().closing_handles(), 0);
  EXPECT_FALSE(uv_loop_alive(env()->event_loop()));
  env()->Stop();  // the loop handles are closed: nothing is signalled
  env()->Stop();
  // Stopping still takes effect for script, and reopens nothing on the loop.
  EXPECT_TRUE(env()->is_stopping());
  EXPECT_FALSE(env()->may_call_into_script());
  EXPECT_TRUE(isolate()->IsExecutionTerminating());
  EXPECT_FALSE(uv_loop_alive(env()->event_loop()));
  EXPECT_EQ(uv_run(env()->event_loop(), UV_RUN_NOWAIT), 0);
  DestroyEnvironment();
}

TEST_F(CleanupTest, DescriptorTracking) {
  // Tracking is off for this environment: nothing is recorded or warned.
  env()->TrackFd(5);
  EXPECT_TRUE(env()->resources().tracked_fds().empty());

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

// The hook set against a plain map under a long random mix of adds and
// removes, with arguments that crowd into few slots and growth on the way:
// every pair is found while present, never after its removal, and a pass
// lists the rest newest first.
TEST(CleanupHookSetTest, MatchesAPlainMap) {
  void (*const fns[2])(void*) = {RecordHook, [](void*) {}};
  char args[600];
  CleanupHookSet set;
  std::map<std::pair<void (*)(void*), void*>, uint64_t> model;  // pair -> insertion rank
  uint64_t rank = 0;
  std::mt19937 random(7);
  for (int step = 0; step < 20000; ++step) {
    auto fn = fns[random() % 2];
    void* arg = &args[(random() % 300) * (step < 10000 ? 1 : 2)];
    if (random() % 3 != 0) {
      bool fresh = model.find({fn, arg}) == model.end();
      EXPECT_EQ(set.Add(fn, arg), fresh);
      if (fresh) model[{fn, arg}] = rank++;
    } else {
      set.Remove(fn, arg);
      model.erase({fn, arg});
    }
    ASSERT_EQ(set.size(), model.size());
  }
  for (auto fn : fns) {
    for (char& arg : args) {
      ASSERT_EQ(set.Has(fn, &arg), model.count({fn, &arg}) != 0);
    }
  }
  std::vector<CleanupHookSet::Entry> pass = set.NewestFirst();
  ASSERT_EQ(pass.size(), model.size());
  auto rank_of = [&model](const CleanupHookSet::Entry& entry) {
    auto found = model.find({entry.fn, entry.arg});
    EXPECT_NE(found, model.end());
    return found == model.end() ? 0 : found->second;
  };
  for (size_t i = 1; i < pass.size(); ++i) EXPECT_LT(rank_of(pass[i]), rank_of(pass[i - 1]));
  EXPECT_FALSE(set.Add(nullptr, args));
}

}  // namespace
}  // namespace fesk
