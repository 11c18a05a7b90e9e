// Termination and interrupts: script stopped from another thread wherever it
// loops (plain script, calls into native code, native frames, WebAssembly),
// the termination standing until the host cancels it, and interrupts from
// many threads run on the isolate's thread once each, in order.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "engine/engine_test.h"

using namespace engine;

namespace {

class InterruptTest : public EngineTest {
 public:
  void SetUp() override {
    EngineTest::SetUp();
    // Callbacks passed to Define are lambdas without captures, so they find the running fixture
    // through this static pointer.
    current_ = this;
  }

  void Define(const char* name, FunctionCallback callback) {
    Local<Function> fn = Function::New(context(), callback).ToLocalChecked();
    context()->Global()->Set(context(), Str(name), fn).Check();
  }

  static InterruptTest* current_;
  // Set on the isolate's thread when script calls started(), and polled by the helper threads,
  // hence atomic.
  std::atomic<bool> started_{false};
  std::atomic<int> ticks_{0};
  int stop_after_ = -1;  // ticks after which tick() terminates from inside
};

InterruptTest* InterruptTest::current_ = nullptr;

struct TerminationCase {
  const char* what;
  const char* source;
  bool from_inside;  // tick() terminates on the isolate's own thread
};

// (module (func (export "spin") (loop (br 0))))
#define SPIN_MODULE                                                                   \
  "new Uint8Array([0,97,115,109,1,0,0,0,1,4,1,96,0,0,3,2,1,0,7,8,1,4,115,112,105,110," \
  "0,0,10,9,1,7,0,3,64,12,0,11,11])"

// Sources stopped from outside call started() just before they loop. The WebAssembly one does so
// after compiling, so that the termination meets the running loop. `caught` is assigned only if a
// catch or finally block runs, which the test checks afterwards.
const TerminationCase kTerminationCases[] = {
    {"plain loop", "started(); for (;;) {}", false},
    {"loop calling a native", "started(); for (;;) { tick(); }", false},
    {"native terminating its caller", "for (;;) { tick(); }", true},
    {"through a native frame",
     "started(); try { callBack(() => { for (;;) {} }); } catch (e) { caught = 1; }"
     " finally { caught = 2; }",
     false},
    {"WebAssembly loop",
     "const spin = new WebAssembly.Instance(new WebAssembly.Module(" SPIN_MODULE
     ")).exports.spin; started(); spin();",
     false},
};

TEST_F(InterruptTest, TerminationStopsScriptAndStandsUntilCancelled) {
  Define("started", [](const FunctionCallbackInfo<Value>&) { current_->started_ = true; });
  Define("tick", [](const FunctionCallbackInfo<Value>& info) {
    // Compares for equality, so termination is requested once, at tick 1000; with stop_after_ at
    // -1 it never matches, as the count starts at 0 and rises.
    if (++current_->ticks_ == current_->stop_after_) info.GetIsolate()->TerminateExecution();
  });
  Define("callBack", [](const FunctionCallbackInfo<Value>& info) {
    Local<Context> context = info.GetIsolate()->GetCurrentContext();
    // Returns empty: terminated. The native returns normally all the same.
    EXPECT_TRUE(info[0].As<Function>()->Call(context, Undefined(info.GetIsolate()), 0, nullptr)
                    .IsEmpty());
  });

  for (const TerminationCase& c : kTerminationCases) {
    SCOPED_TRACE(c.what);
    // Must be cleared before the killer thread starts, or it would see the previous case's true
    // and terminate before this script is looping.
    started_ = false;
    ticks_ = 0;
    stop_after_ = c.from_inside ? 1000 : -1;
    std::thread killer;
    if (!c.from_inside) {
      killer = std::thread([this] {
        while (!started_) std::this_thread::yield();
        // Gives the script time to get from started() into its loop or callee.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        isolate()->TerminateExecution();
      });
    }
    {
      HandleScope scope(isolate());
      TryCatch try_catch(isolate());
      EXPECT_TRUE(Run(c.source).IsEmpty());
      EXPECT_TRUE(try_catch.HasCaught());
      EXPECT_TRUE(try_catch.HasTerminated());
      EXPECT_FALSE(try_catch.CanContinue());
    }
    // A joinable std::thread may not be destroyed, so the killer is joined before the iteration
    // ends.
    if (killer.joinable()) killer.join();
    if (c.from_inside) {
      // Exactly 1000: the script made no further call to tick() after the one that asked for
      // termination.
      EXPECT_EQ(ticks_, 1000);
    }
    EXPECT_TRUE(isolate()->IsExecutionTerminating());
    {
      // Still standing: the next script stops at its first loop.
      HandleScope scope(isolate());
      TryCatch try_catch(isolate());
      EXPECT_TRUE(Run("for (let i = 0; i < 10; i++) {} 1").IsEmpty());
      EXPECT_TRUE(try_catch.HasTerminated());
    }
    // Without this the next case would be stopped as well, since the termination outlives both the
    // script and its TryCatch.
    isolate()->CancelTerminateExecution();
    EXPECT_FALSE(isolate()->IsExecutionTerminating());
    HandleScope scope(isolate());
    Local<Value> result;
    // The loop completes, so loops are no longer stopped, and the string "undefined" plus 42
    // concatenates to "undefined42".
    ASSERT_TRUE(Run("for (let i = 0; i < 10; i++) {} typeof caught + (6 * 7)").ToLocal(&result));
    // Neither catch nor finally ran in the script whose callee was terminated.
    EXPECT_EQ(Utf8(result), "undefined42");
  }
}

// Requests are handed to the engine by address, so each must stay alive and in place until its
// interrupt has run.
struct InterruptRequest {
  int thread;
  int seq;
};

// `ran` needs no lock because it is appended to only by interrupts, which are expected on the
// isolate's thread.
struct InterruptLog {
  std::thread::id isolate_thread;
  std::vector<InterruptRequest> ran;
  std::atomic<int> count{0};
  int total = 0;
};

InterruptLog* g_log = nullptr;

void LogInterrupt(Isolate*, void* data) {
  g_log->ran.push_back(*static_cast<InterruptRequest*>(data));
  EXPECT_EQ(std::this_thread::get_id(), g_log->isolate_thread);
  ++g_log->count;
}

TEST_F(InterruptTest, InterruptsFromOtherThreadsRunOnceInOrderOnTheIsolateThread) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 250;
  InterruptLog log;
  log.isolate_thread = std::this_thread::get_id();
  log.total = kThreads * kPerThread;
  g_log = &log;
  std::vector<std::vector<InterruptRequest>> requests(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    // Filled completely before any thread starts, because push_back may move the elements while
    // the engine holds pointers to them.
    for (int i = 0; i < kPerThread; ++i) requests[t].push_back({t, i});
  }
  Define("started", [](const FunctionCallbackInfo<Value>&) { current_->started_ = true; });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Static so that the captureless allRan callback can read it. If interrupts were lost, the
  // script's loop would end after 20 seconds and the count check would fail, rather than the test
  // hanging.
  static std::chrono::steady_clock::time_point s_deadline;
  s_deadline = deadline;
  Define("allRan", [](const FunctionCallbackInfo<Value>& info) {
    info.GetReturnValue().Set(g_log->count == g_log->total ||
                              std::chrono::steady_clock::now() > s_deadline);
  });

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t, &requests] {
      while (!started_) std::this_thread::yield();
      for (InterruptRequest& r : requests[t]) {
        isolate()->RequestInterrupt(LogInterrupt, &r);
        // Yields at 0, 16, 32 and so on, to let the threads' requests interleave.
        if (r.seq % 16 == 0) std::this_thread::yield();
      }
    });
  }
  ASSERT_FALSE(Run("started(); while (!allRan()) {}").IsEmpty());
  for (std::thread& t : threads) t.join();

  ASSERT_EQ(log.count, log.total);
  // next[t] is the sequence number due from thread t. Order is required only within a thread:
  // {0,0}, {2,0}, {0,1} passes, while a repeated or skipped number fails.
  std::vector<int> next(kThreads, 0);
  for (const InterruptRequest& r : log.ran) {
    ASSERT_EQ(r.seq, next[r.thread]) << "thread " << r.thread;
    ++next[r.thread];
  }
  // Nothing runs twice later.
  ASSERT_FALSE(Run("for (let i = 0; i < 1000; i++) {}").IsEmpty());
  EXPECT_EQ(log.count, log.total);
}

TEST_F(InterruptTest, InterruptRequestedWhileIdleRunsWithTheNextScript) {
  InterruptLog log;
  log.isolate_thread = std::this_thread::get_id();
  g_log = &log;
  InterruptRequest request{0, 0};
  // Joined at once, so the request has been made before the count is read; it stays 0 because no
  // script has run yet.
  std::thread([&] { isolate()->RequestInterrupt(LogInterrupt, &request); }).join();
  EXPECT_EQ(log.count, 0);
  ASSERT_FALSE(Run("for (let i = 0; i < 10; i++) {}").IsEmpty());
  EXPECT_EQ(log.count, 1);
  // A second script must not run the same request again.
  ASSERT_FALSE(Run("for (let i = 0; i < 10; i++) {}").IsEmpty());
  EXPECT_EQ(log.count, 1);
}

}  // namespace
