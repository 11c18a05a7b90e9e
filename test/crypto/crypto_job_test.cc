// The crypto job framework, driven from script as the built-in scripts
// drive it: the [error, result] pair of synchronous runs and asynchronous
// completions, jobs whose parser throws, one-shot run(), completions that
// are not functions, cancelled work, results that cannot be made, and the
// loop kept alive by queued jobs.
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <uv.h>

#include <atomic>
#include <vector>

#include "core/binding_object.h"
#include "crypto/crypto_job.h"
#include "crypto/crypto_test.h"

namespace fesk {
namespace {

// A job whose outcome its argument chooses: 0 the value 42, 1 work that
// fails with nothing queued, 2 work that fails with three OpenSSL errors,
// 3 a result step that can make no value and throws nothing, 4 a result
// step that throws; a negative argument makes the parser throw.
struct ScriptedTraits {
  struct Params final : HeapRetainer {
    int32_t outcome = 0;
    void MemoryInfo(MemoryGraph*) const override {}
    const char* MemoryInfoName() const override { return "ScriptedParams"; }
    size_t SelfSize() const override { return sizeof(*this); }
  };
  static constexpr const char* kClassName = "ScriptedJob";
  static constexpr AsyncProviderType kProvider = PROVIDER_RANDOMBYTESJOB;

  static engine::Maybe<bool> Parse(Environment* env, JobMode, const CryptoJob::Info& info,
                                   Params* params) {
    params->outcome = info[1]->Int32Value(env->context()).FromJust();
    if (params->outcome < 0) {
      env->isolate()->ThrowException(MakeCodedError(env->isolate(), ErrorCode::kOutOfRange, "no"));
      return engine::Nothing<bool>();
    }
    return engine::Just(true);
  }
  static bool Work(Params* params, ByteBlock*) {
    if (params->outcome == 2) {
      ERR_put_error(ERR_LIB_EVP, 0, EVP_R_BAD_DECRYPT, __FILE__, __LINE__);
      ERR_put_error(ERR_LIB_BN, 0, BN_R_BITS_TOO_SMALL, __FILE__, __LINE__);
      ERR_put_error(ERR_LIB_PEM, 0, PEM_R_NO_START_LINE, __FILE__, __LINE__);
    }
    return params->outcome != 1 && params->outcome != 2;
  }
  static engine::Maybe<bool> Finish(CryptoJob* job, Params* params, ByteBlock*,
                                    engine::Local<engine::Value>*,
                                    engine::Local<engine::Value>* value) {
    engine::Isolate* isolate = job->env()->isolate();
    if (params->outcome == 3) return engine::Just(false);
    if (params->outcome == 4) {
      isolate->ThrowException(engine::Exception::Error(
          engine::String::NewFromUtf8(isolate, "thrown while finishing").ToLocalChecked()));
      return engine::Nothing<bool>();
    }
    *value = engine::Integer::New(isolate, 42);
    return engine::Just(true);
  }
};

using ScriptedJob = ResultJob<ScriptedTraits>;

class CryptoJobTest : public CryptoTest {
 protected:
  void SetUp() override {
    CryptoTest::SetUp();
    engine::Local<engine::Object> jobs = engine::Object::New(isolate());
    static const BindingMember kJobClasses[] = {
        CryptoJobMember(ScriptedTraits::kClassName, ScriptedJob::New)};
    ASSERT_TRUE(InstallMembers(env(), jobs, kJobClasses));
    SetGlobal("jobs", jobs);
    RunChecked(
        "var done = [];"
        "var start = (job, tag) => { job.ondone = (...args) => done.push(tag + ':' +"
        "  (args.length === 1 ? 'lone ' + args[0].message : pair(args))); job.run(); return job; };");
  }
};

TEST_F(CryptoJobTest, SyncRunsAndAsyncCompletionsGiveTheSamePairs) {
  // [outcome, what the pair shows]
  const struct {
    int outcome;
    const char* pair;
  } cases[] = {
      {0, "-|42"},
      {1, "The crypto operation failed|-"},
      {2, "error:03000064:digital envelope routines::bad decrypt|-"},
      {3, "throws ERR_CRYPTO_OPERATION_FAILED"},
      {4, "throws Error: thrown while finishing"},
  };
  for (const auto& c : cases) {
    const std::string run = "new jobs.ScriptedJob(SYNC, " + std::to_string(c.outcome) + ").run()";
    const std::string shown = Eval("pair(" + run + ")");
    EXPECT_EQ(shown, c.pair) << c.outcome;
    RunChecked(("start(new jobs.ScriptedJob(ASYNC, " + std::to_string(c.outcome) + "), " +
                std::to_string(c.outcome) + ")")
                   .c_str());
  }
  EXPECT_EQ(Eval("done.length"), "0");
  RunLoop();
  EXPECT_EQ(Eval("done.sort().join('\\n')"),
            "0:-|42\n"
            "1:The crypto operation failed|-\n"
            "2:error:03000064:digital envelope routines::bad decrypt|-\n"
            "3:The crypto operation could not deliver its result|-\n"
            "4:lone thrown while finishing");
  // The newer errors, most recent first, behind the oldest as the message.
  EXPECT_EQ(Eval("new jobs.ScriptedJob(SYNC, 2).run()[0].opensslErrorStack.join('\\n')"),
            "error:0480006C:PEM routines::no start line\n"
            "error:01800076:bignum routines::bits too small");
  EXPECT_EQ(Eval("'opensslErrorStack' in new jobs.ScriptedJob(SYNC, 1).run()[0]"), "false");
}

TEST_F(CryptoJobTest, RunWorksOnceAndAParserThatThrowsMakesNoJob) {
  const uint64_t live = env()->resources().live_binding_objects();
  EXPECT_EQ(Eval("new jobs.ScriptedJob(SYNC, -1)"), "throws ERR_OUT_OF_RANGE");
  EXPECT_EQ(env()->resources().live_binding_objects(), live);
  ExpectAll({
      {"(() => { const j = new jobs.ScriptedJob(SYNC, 0); j.run(); return j.run(); })()",
       "throws ERR_CRYPTO_INVALID_STATE"},
      {"(() => { const j = new jobs.ScriptedJob(ASYNC, 0); j.run(); return j.run(); })()",
       "throws ERR_CRYPTO_INVALID_STATE"},
  });
  RunChecked("var queued = start(new jobs.ScriptedJob(ASYNC, 0), 'q');");
  RunLoop();
  // The completed job is gone; its object refuses another run.
  EXPECT_EQ(Eval("queued.run()"), "throws ERR_CRYPTO_INVALID_STATE");
  EXPECT_EQ(Eval("done.join()"), "q:-|42");
}

TEST_F(CryptoJobTest, JobsGoWithTheirObjectsOrAfterTheirCompletion) {
  const uint64_t live = env()->resources().live_binding_objects();
  RunChecked(
      "new jobs.ScriptedJob(ASYNC, 0);"  // never run
      "new jobs.ScriptedJob(SYNC, 0).run();"
      "{ const j = new jobs.ScriptedJob(ASYNC, 0); j.ondone = 42; j.run(); }"
      "{ const j = new jobs.ScriptedJob(ASYNC, 1); j.run(); }");
  RunLoop();
  FullGC();
  FullGC();
  EXPECT_EQ(env()->resources().live_binding_objects(), live);
}

TEST_F(CryptoJobTest, TheLoopLivesUntilTheLastJobCompleted) {
  RunChecked("for (let i = 0; i < 20; i++) start(new cb.CheckPrimeJob(ASYNC, big('07'), 0), i);");
  RunLoop();
  EXPECT_EQ(Eval("done.length"), "20");
}

struct Blocker {
  uv_work_t work;
  uv_sem_t* release;
};

TEST_F(CryptoJobTest, CancelledWorkIsFreedWithoutACompletion) {
  // Every pool thread waits (the pool has at most as many threads as there
  // are blockers here), so the job queued behind them has not started.
  constexpr int kBlockers = 64;
  uv_sem_t release;
  ASSERT_EQ(uv_sem_init(&release, 0), 0);
  std::vector<Blocker> blockers(kBlockers);
  for (Blocker& blocker : blockers) {
    blocker.release = &release;
    blocker.work.data = &blocker;
    ASSERT_EQ(uv_queue_work(
                  loop(), &blocker.work,
                  [](uv_work_t* work) {
                    Blocker* self = static_cast<Blocker*>(work->data);
                    uv_sem_wait(self->release);
                    uv_sem_post(self->release);
                  },
                  [](uv_work_t*, int) {}),
              0);
  }
  const uint64_t live = env()->resources().live_binding_objects();
  engine::Local<engine::Value> object =
      RunChecked("var cancelled = start(new jobs.ScriptedJob(ASYNC, 0), 'c'); cancelled");
  auto* job = BindingObject::Unwrap<CryptoJob>(object.As<engine::Object>());
  ASSERT_NE(job, nullptr);
  EXPECT_TRUE(job->Cancel());
  uv_sem_post(&release);
  RunLoop();
  uv_sem_destroy(&release);
  EXPECT_EQ(Eval("done.length"), "0");
  EXPECT_EQ(Eval("cancelled.run()"), "throws ERR_CRYPTO_INVALID_STATE");
  FullGC();
  EXPECT_LT(env()->resources().live_binding_objects(), live + 1);
}

}  // namespace
}  // namespace fesk
