// ExceptionGuard; see exception_guard.h.
#include "core/exception_guard.h"

#include "core/environment.h"
#include "core/exception_print.h"

namespace fesk {

// Opens the try-catch with the guard and leaves the decision about a caught exception to the
// destructor, so the environment must outlive the guard.
ExceptionGuard::ExceptionGuard(Environment* env, Mode mode)
    : try_catch_(env->isolate()), env_(env), mode_(mode) {}

ExceptionGuard::~ExceptionGuard() {
  if (mode_ != kFatal || !try_catch_.HasCaught() || try_catch_.HasTerminated()) return;
  engine::Isolate* isolate = env_->isolate();
  engine::HandleScope scope(isolate);
  engine::Local<engine::Value> exception = try_catch_.Exception();
  engine::Local<engine::Message> message = try_catch_.Message();
  // PrintFatalException checks that the message is not empty, so one is made from the exception
  // when the try-catch has none.
  if (message.IsEmpty()) message = engine::Exception::CreateMessage(isolate, exception);
  PrintFatalException(env_, exception, message,
                     try_catch_.CanContinue() ? FatalStackMode::kEnhanced : FatalStackMode::kAsIs);
  env_->Exit(kFatalExceptionExitCode);
}

}  // namespace fesk
