// CryptoJob; see crypto_job.h.
#include "crypto/crypto_job.h"

#include <uv.h>

#include "core/environment.h"
#include "core/external_refs.h"
#include "core/exception_guard.h"

namespace fesk {

bool GetJobMode(const engine::FunctionCallbackInfo<engine::Value>& info, JobMode* mode) {
  CHECK_ARG_IF(info, 0, info[0]->IsUint32() && info[0].As<engine::Uint32>()->Value() < 2,
               "job mode (0 or 1)", false);
  *mode = static_cast<JobMode>(info[0].As<engine::Uint32>()->Value());
  return true;
}

CryptoJob::CryptoJob(Environment* env, engine::Local<engine::Object> object,
                     AsyncProviderType provider, JobMode mode)
    : AsyncResourceWrap(env, object, provider), ThreadPoolJob(env), mode_(mode) {
  MakeWeak();
}

void CryptoJob::Run(const Info& info) {
  engine::Isolate* isolate = info.GetIsolate();
  CryptoJob* job = Unwrap<CryptoJob>(info.This());
  if (job == nullptr || job->started_) {
    isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kCryptoInvalidState,
                                           crypto_messages::kJobAlreadyRun));
    return;
  }
  job->started_ = true;
  if (job->mode_ == JobMode::kAsync) {
    // Held until its completion has run; Schedule counts it in flight, which
    // keeps the loop alive until then.
    job->AcquireStrong();
    job->Schedule();
    return;
  }
  // A synchronous job is done once it has run: its native half (borrowed
  // input, keys, the result) goes when this call returns, not at some later
  // full collection. The script object stays; a second run() finds no job.
  StrongRef hold(job);
  job->Detach();
  job->env()->PrintSyncCallStack();
  job->DoWork();
  engine::Local<engine::Value> pair[2];
  bool made = false;
  if (!job->ToResult(&pair[0], &pair[1]).To(&made)) return;
  if (!made) {
    // No value and nothing thrown: say so rather than return nothing.
    isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kCryptoOperationFailed,
                                           crypto_messages::kNoResult));
    return;
  }
  info.GetReturnValue().Set(engine::Array::New(isolate, pair, 2));
}

void CryptoJob::OnWorkDone(int status) {
  CHECK(mode_ == JobMode::kAsync);
  CHECK(status == 0 || status == UV_ECANCELED);
  if (status == 0 && env()->may_call_into_script()) {
    engine::Isolate* isolate = env()->isolate();
    engine::HandleScope scope(isolate);
    engine::Local<engine::Context> context = env()->context();
    engine::Context::Scope context_scope(context);
    engine::Local<engine::Value> argv[2];
    int argc = 2;
    bool call = true;
    {
      ExceptionGuard guard(env(), ExceptionGuard::kNormal);
      bool made = false;
      if (ToResult(&argv[0], &argv[1]).To(&made)) {
        if (!made) {
          // The result could not be made, and nothing says why: the caller
          // still hears of it.
          argv[0] = MakeCodedError(isolate, ErrorCode::kCryptoOperationFailed,
                                   crypto_messages::kNoResult);
          argv[1] = engine::Undefined(isolate);
        }
      } else if (guard.HasCaught() && !guard.HasTerminated()) {
        argv[0] = guard.try_catch().Exception();
        argc = 1;
      } else {
        call = false;
      }
    }
    if (call) {
      engine::Local<engine::String> key =
          engine::String::NewFromUtf8(isolate, kCompletionKey, engine::NewStringType::kInternalized)
              .ToLocalChecked();
      (void)MakeCallbackByKey(key, argc, argv);
    }
  }
  // Last: with its final reference the job deletes itself.
  Detach();
  ReleaseStrong();
}

}  // namespace fesk
