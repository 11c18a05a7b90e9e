// CryptoJob: the base of every crypto job. A job object is made from script
// with `new Job(mode, ...arguments)`; its run() does the work either at once
// on the calling thread (mode JOB_MODE_SYNC: run() returns [error, result])
// or on the libuv thread pool (mode JOB_MODE_ASYNC: run() returns nothing
// and the object's ondone function later gets (error, result), or a lone
// exception that making the result threw). Exactly one side of a pair is
// meaningful: [undefined, value] or [Error, undefined].
//
// Lifetime: every job is weak until it runs, so a job that is never run
// goes with its object. A queued job holds itself strongly and deletes
// itself after its completion (or silently when its work was cancelled).
// run() works once: a second call throws, also when the job is gone. A
// synchronous job lets go of its native half as its run() returns.
//
// Easy to get wrong: DoWork runs on a pool thread in asynchronous mode and
// may touch only the job's own parameters, result and error list (never
// script memory, which may move or be detached meanwhile); everything that
// touches script values runs on the loop thread in ToResult.
#ifndef FESK_CRYPTO_CRYPTO_JOB_H_
#define FESK_CRYPTO_CRYPTO_JOB_H_

#include <cstdint>
#include <utility>

#include "core/assert.h"
#include "core/async_resource_wrap.h"
#include "core/binding_methods.h"
#include "core/environment.h"
#include "core/thread_pool_job.h"
#include "crypto/byte_block.h"
#include "crypto/crypto_errors.h"
#include "engine/engine.h"

namespace fesk {

enum class JobMode : uint32_t { kAsync = 0, kSync = 1 };

// Argument 0 of every job constructor, 0 or 1; false after throwing for
// anything else.
[[nodiscard]] bool GetJobMode(const engine::FunctionCallbackInfo<engine::Value>& info,
                              JobMode* mode);

class CryptoJob : public AsyncResourceWrap, public ThreadPoolJob {
 public:
  using Info = engine::FunctionCallbackInfo<engine::Value>;

  JobMode mode() const { return mode_; }
  CryptoErrorList* errors() { return &errors_; }
  const CryptoErrorList& errors() const { return errors_; }

  // The prototype method run().
  static void Run(const Info& info);

  // Fills the pair; false without an exception when no value could be
  // made, nothing with an exception pending.
  virtual engine::Maybe<bool> ToResult(engine::Local<engine::Value>* error,
                                       engine::Local<engine::Value>* result) = 0;

  void OnWorkDone(int status) override;

  // The property whose function receives an asynchronous job's outcome.
  static constexpr char kCompletionKey[] = "ondone";

 protected:
  CryptoJob(Environment* env, engine::Local<engine::Object> object, AsyncProviderType provider,
            JobMode mode);

 private:
  const JobMode mode_;
  bool started_ = false;
  CryptoErrorList errors_;
};

// The job shape where the work reports success or failure and the result
// step makes the value: Traits gives
//   struct Params : HeapRetainer { ... };
//   static constexpr const char* kClassName;
//   static constexpr AsyncProviderType kProvider;
//   static engine::Maybe<bool> Parse(Environment*, JobMode, const Info&, Params*);
//       (nothing after throwing: no job is made)
//   static bool Work(Params*, ByteBlock* result);      (any thread)
//   static engine::Maybe<bool> Finish(CryptoJob*, Params*, ByteBlock* result,
//                                     engine::Local<engine::Value>* error,
//                                     engine::Local<engine::Value>* value);
//       (loop thread, after successful work; may still deliver an error)
template <typename Traits>
class ResultJob final : public CryptoJob {
 public:
  using Params = typename Traits::Params;

  static void New(const Info& info) {
    Environment* env = GetCallerEnvironment(info);
    JobMode mode;
    if (!GetJobMode(info, &mode)) return;
    Params params;
    if (Traits::Parse(env, mode, info, &params).IsNothing()) return;
    new ResultJob(env, info.This(), mode, std::move(params));
  }

  void DoWork() override {
    if (Traits::Work(&params_, &result_)) {
      success_ = true;
      return;
    }
    errors()->Capture();
    if (errors()->empty()) errors()->Append(crypto_messages::kJobFailed);
  }

  engine::Maybe<bool> ToResult(engine::Local<engine::Value>* error,
                               engine::Local<engine::Value>* result) override {
    engine::Isolate* isolate = env()->isolate();
    *error = engine::Undefined(isolate);
    *result = engine::Undefined(isolate);
    if (success_) {
      CHECK(errors()->empty());
      return Traits::Finish(this, &params_, &result_, error, result);
    }
    if (errors()->empty()) errors()->Capture();
    if (!errors()->ToException(isolate).ToLocal(error)) return engine::Nothing<bool>();
    return engine::Just(true);
  }

  void MemoryInfo(MemoryGraph* graph) const override {
    if (!result_.empty()) graph->AddVertex("result", result_.size(), "result");
    graph->TrackField("params", &params_);
    graph->TrackField("errors", &errors());
  }
  const char* MemoryInfoName() const override { return Traits::kClassName; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  ResultJob(Environment* env, engine::Local<engine::Object> object, JobMode mode, Params params)
      : CryptoJob(env, object, Traits::kProvider, mode), params_(std::move(params)) {}

  Params params_;
  ByteBlock result_;
  bool success_ = false;
};

// The usual Finish of a ResultJob's traits: the result block becomes an
// ArrayBuffer (traits inherit it instead of writing their own).
struct DeliversArrayBuffer {
  template <typename Params>
  static engine::Maybe<bool> Finish(CryptoJob* job, Params*, ByteBlock* result,
                                    engine::Local<engine::Value>*,
                                    engine::Local<engine::Value>* value) {
    engine::Local<engine::ArrayBuffer> buffer;
    if (!result->ToArrayBuffer(job->env()->isolate()).ToLocal(&buffer)) {
      return engine::Nothing<bool>();
    }
    *value = buffer;
    return engine::Just(true);
  }
};

// The prototype every job class shares: run().
inline constexpr BindingMember kCryptoJobMethods[] = {
    {"run", CryptoJob::Run},
};

// The family of job classes: construction through each class's own
// constructor (a Job::New), run() on the prototype, the async resource base.
inline constexpr BindingClass kCryptoJobClass = {"CryptoJob", AsyncResourceWrap::ClassTemplate,
                                                 nullptr, kCryptoJobMethods};

// A job class of a binding table: `name` made by `constructor`.
constexpr BindingMember CryptoJobMember(const char* name, engine::FunctionCallback constructor) {
  return BindingClassMember(kCryptoJobClass, name, constructor);
}

}  // namespace fesk

#endif  // FESK_CRYPTO_CRYPTO_JOB_H_
