// Binding objects and their references, handle wrappers, request wrappers
// and thread-pool jobs: who keeps what alive, and who frees it, once.
#include "core/binding_object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "death_test.h"
#include "engine/gc_testing.h"
#include "env_test.h"
#include "test_wraps.h"

namespace fesk {
namespace {

class TestObject final : public BindingObject {
 public:
  TestObject(Environment* env, TestLog* log)
      : BindingObject(env, NewWrapObject(env, BindingObject::ClassTemplate(env))), log_(log) {}
  ~TestObject() override { log_->push_back("deleted"); }
  void MemoryInfo(MemoryGraph*) const override {}
  const char* MemoryInfoName() const override { return "TestObject"; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  TestLog* log_;
};

class BindingObjectTest : public EnvTest {
 protected:
  // Makes an object inside a scope of its own, so that only the native side
  // may keep its script object.
  template <typename T, typename... Args>
  T* Make(Args... args) {
    engine::HandleScope scope(isolate());
    return new T(env(), args...);
  }
};

TEST_F(BindingObjectTest, AWeakObjectGoesWithItsScriptObject) {
  TestLog log;
  TestObject* object = Make<TestObject>(&log);
  object->MakeWeak();
  EXPECT_EQ(env()->resources().live_binding_objects(), 1u);
  FullGC();
  EXPECT_EQ(log, TestLog{"deleted"});
  EXPECT_EQ(env()->resources().live_binding_objects(), 0u);
}

TEST_F(BindingObjectTest, StrongReferencesPinAndDetachDeletes) {
  TestLog log;
  TestObject* object = Make<TestObject>(&log);
  WeakRef weak(object);
  {
    StrongRef strong(object);
    object->MakeWeak();  // stays strong while a StrongRef holds it
    strong.Reset(object);  // to the same object: never drops to 0 on the way
    FullGC();
    EXPECT_TRUE(log.empty());
  }
  FullGC();  // the last release made it weak again
  EXPECT_EQ(log, TestLog{"deleted"});
  EXPECT_EQ(weak.get(), nullptr);

  log.clear();
  TestObject* detached = Make<TestObject>(&log);
  engine::Local<engine::Object> script_object = detached->object();
  {
    StrongRef strong(detached);
    detached->Detach();
  }
  EXPECT_EQ(log, TestLog{"deleted"});  // even though its handle was strong
  EXPECT_EQ(BindingObject::Unwrap(script_object), nullptr);
}

// A weak object the collector has not marked when a StrongRef pins it in the
// middle of incremental marking: the pin must keep it through the rest of
// that collection and the next, and let it go once released.
TEST_F(BindingObjectTest, AStrongRefTakenWhileTheCollectorMarksKeepsTheObject) {
  TestLog log;
  TestObject* object = Make<TestObject>(&log);
  object->MakeWeak();
  // Tenured first: what the nursery promotes while the collector marks
  // counts as alive for that collection.
  isolate()->RequestGarbageCollectionForTesting(engine::Isolate::GarbageCollectionType::kMinor);
  engine::gc_testing::StartIncrementalMarking(isolate());
  ASSERT_TRUE(engine::gc_testing::IsIncrementalMarking(isolate()));
  {
    StrongRef strong(object);
    engine::gc_testing::FinishCollection(isolate());
    FullGC();
    EXPECT_TRUE(log.empty());
    engine::HandleScope scope(isolate());
    EXPECT_EQ(BindingObject::Unwrap(object->object()), object);
  }
  FullGC();
  EXPECT_EQ(log, TestLog{"deleted"});
}

TEST_F(BindingObjectTest, TearDownDetachesWhatIsPinned) {
  TestLog log;
  TestObject* object = Make<TestObject>(&log);
  StrongRef* strong = new StrongRef(object);
  Make<TestObject>(&log);  // held strongly by its handle only
  env()->set_stopping(true);
  env()->RunCleanup();
  EXPECT_EQ(log, TestLog{"deleted"});
  delete strong;
  EXPECT_EQ(log, (TestLog{"deleted", "deleted"}));
}

TEST_F(BindingObjectTest, AHandleWrapperCollectedWhileOpenIsClosedAndFreedOnce) {
  TestLog log;
  TestTimerWrap* wrap = Make<TestTimerWrap>(&log);
  uv_timer_start(wrap->timer(), [](uv_timer_t*) {}, 100000, 0);
  wrap->MakeWeak();
  FullGC();
  EXPECT_EQ(wrap->state(), LoopHandleWrap::kClosing);  // libuv memory stays until the close
  uv_run(loop(), UV_RUN_DEFAULT);
  EXPECT_EQ(log, (TestLog{"closed", "deleted"}));
}

TEST_F(BindingObjectTest, ScriptClosesAHandleOnce) {
  TestLog log;
  engine::Local<engine::Object> object = Make<TestTimerWrap>(&log)->object();
  SetGlobal("h", object);
  RunChecked("globalThis.calls = 0; h.unref(); h.close(() => calls++); h.close(() => calls += 10)");
  EXPECT_TRUE(RunChecked("h.hasRef()")->IsFalse());
  uv_run(loop(), UV_RUN_DEFAULT);
  EXPECT_EQ(Number("calls"), 1);
  EXPECT_EQ(log, (TestLog{"closed", "deleted"}));
  // The native object is gone: has-ref answers undefined, ref does nothing.
  EXPECT_TRUE(RunChecked("h.ref(); h.hasRef()")->IsUndefined());
}

void OnStat(uv_fs_t* req) {
  TestFsReq* wrap = static_cast<TestFsReq*>(TestFsReq::From(req));
  Environment* env = wrap->env();
  StrongRef keep(wrap);
  wrap->log()->push_back(env->resources().requests_in_flight() == 0 ? "completed, count lowered" : "count?");
  wrap->Detach();
}

TEST_F(BindingObjectTest, APendingRequestKeepsItsObjectUntilCompletion) {
  TestLog log;
  TestFsReq* req = Make<TestFsReq>(&log);
  ASSERT_EQ(req->Dispatch(uv_fs_stat, "/", OnStat), 0);
  EXPECT_EQ(env()->resources().requests_in_flight(), 1);
  FullGC();
  EXPECT_TRUE(log.empty());
  uv_run(loop(), UV_RUN_DEFAULT);
  EXPECT_EQ(log, (TestLog{"completed, count lowered", "deleted"}));
}

class TestLookup final : public RequestWrap<uv_getaddrinfo_t> {
 public:
  explicit TestLookup(Environment* env)
      : RequestWrap(env, NewWrapObject(env, AsyncResourceWrap::ClassTemplate(env)),
                    PROVIDER_GETADDRINFOREQ) {}
  void MemoryInfo(MemoryGraph*) const override {}
  const char* MemoryInfoName() const override { return "TestLookup"; }
  size_t SelfSize() const override { return sizeof(*this); }
};

using BindingObjectDeathTest = BindingObjectTest;

TEST_F(BindingObjectDeathTest, ARefusedDispatchCountsNothingAndCannotBeRepeated) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TestLookup* lookup = Make<TestLookup>();
  auto done = [](uv_getaddrinfo_t*, int, struct addrinfo*) {};
  uv_getaddrinfo_cb callback = done;
  // Neither node nor service: libuv refuses at once.
  EXPECT_EQ(lookup->Dispatch(uv_getaddrinfo, callback, nullptr, nullptr, nullptr), UV_EINVAL);
  EXPECT_EQ(env()->resources().requests_in_flight(), 0);
  EXPECT_EXIT(lookup->Dispatch(uv_getaddrinfo, callback, "localhost", nullptr, nullptr),
              ExitedWithAbortStatus(), "completion_");
  lookup->Cancel();  // dispatched but refused: libuv has nothing to cancel
}

// A job that waits for a gate on the pool and records where it ran.
class GatedJob : public ThreadPoolJob {
 public:
  GatedJob(Environment* env, std::mutex* mutex, std::condition_variable* cv, bool* open,
           std::atomic<int>* started)
      : ThreadPoolJob(env), mutex_(mutex), cv_(cv), open_(open), started_(started) {}
  void DoWork() override {
    worked_on = std::this_thread::get_id();
    ++*started_;
    std::unique_lock<std::mutex> lock(*mutex_);
    cv_->wait(lock, [this] { return *open_; });
  }
  void OnWorkDone(int status) override {
    done_on = std::this_thread::get_id();
    this->status = status;
    in_flight_at_done = job_env()->resources().requests_in_flight();
  }

  std::thread::id worked_on, done_on;
  int status = 1;
  int in_flight_at_done = -1;

 private:
  std::mutex* mutex_;
  std::condition_variable* cv_;
  bool* open_;
  std::atomic<int>* started_;
};

TEST_F(BindingObjectTest, PoolJobsRunOffThreadAndCompleteOnTheLoop) {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> started{0};
  // Four jobs occupy the four pool threads; a fifth waits in the queue.
  std::vector<std::unique_ptr<GatedJob>> jobs;
  for (int i = 0; i < 5; ++i) jobs.push_back(std::make_unique<GatedJob>(env(), &mutex, &cv, &open, &started));
  for (auto& job : jobs) job->Schedule();
  EXPECT_EQ(env()->resources().requests_in_flight(), 5);
  while (started.load() < 4) std::this_thread::yield();
  EXPECT_TRUE(jobs[4]->Cancel());
  {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
  }
  cv.notify_all();
  uv_run(loop(), UV_RUN_DEFAULT);

  EXPECT_EQ(env()->resources().requests_in_flight(), 0);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NE(jobs[i]->worked_on, std::this_thread::get_id());
    EXPECT_EQ(jobs[i]->done_on, std::this_thread::get_id());
    EXPECT_EQ(jobs[i]->status, 0);
  }
  EXPECT_EQ(jobs[4]->status, UV_ECANCELED);
  EXPECT_EQ(jobs[4]->worked_on, std::thread::id());
  EXPECT_LE(jobs[4]->in_flight_at_done, 4);
}

}  // namespace
}  // namespace fesk
