// The uncaught-exception road; see uncaught_exception.h.
#include "process/uncaught_exception.h"

#include "core/assert.h"
#include "core/binding_methods.h"
#include "core/environment.h"
#include "core/exception_guard.h"
#include "core/exception_print.h"

namespace fesk {

// Hands an exception that no script caught to a handler function on the process object, and ends
// the run if the handler declines it. The message listener and RaiseCaughtAsUncaught both lead
// into RaiseUncaughtException. A handler result of exactly false is fatal: the error is printed,
// the at-exit callbacks run and the environment exits. Without an environment the process aborts,
// and without a handler function it exits with a dedicated code.
void RaiseUncaughtException(engine::Isolate* isolate, engine::Local<engine::Value> error,
                            engine::Local<engine::Message> message, bool from_promise) {
  CHECK(!error.IsEmpty());
  engine::HandleScope scope(isolate);
  if (message.IsEmpty()) message = engine::Exception::CreateMessage(isolate, error);
  CHECK(isolate->InContext());
  engine::Local<engine::Context> context = isolate->GetCurrentContext();
  Environment* env = GetContextEnvironment(context);
  if (env == nullptr) {
    PrintExceptionDetails(isolate, context, error, message);
    AbortWithBacktrace();
  }

  engine::Local<engine::Object> process = env->process_object();
  engine::Local<engine::Value> handler;
  if (!process.IsEmpty()) {
    CHECK(process->Get(env->context(), env->isolate_data()->fatal_exception_string())
              .ToLocal(&handler));
  }
  if (handler.IsEmpty() || !handler->IsFunction()) {
    PrintFatalException(env, error, message, FatalStackMode::kAsIs);
    env->Exit(kNoFatalExceptionHandlerExitCode);
    return;
  }
  if (!env->may_call_into_script()) return;

  engine::MaybeLocal<engine::Value> handled;
  {
    ExceptionGuard guard(env, ExceptionGuard::kFatal);
    guard.try_catch().SetVerbose(false);
    engine::Local<engine::Value> argv[] = {error, engine::Boolean::New(isolate, from_promise)};
    handled = handler.As<engine::Function>()->Call(env->context(), process, 2, argv);
  }
  engine::Local<engine::Value> result;
  // Undefined or 0 counts as handled too, and an empty result, left when the handler throws, also
  // returns here.
  if (!handled.ToLocal(&result) || !result->IsFalse()) return;

  PrintFatalException(env, error, message, FatalStackMode::kEnhanced);
  env->RunAtExitCallbacks();
  int32_t code = 1;
  engine::Local<engine::Value> exit_code;
  {
    // Reading the property can run a getter that throws; the exception is swallowed and the code
    // stays 1, as it does for a non-integer value.
    engine::TryCatch try_catch(isolate);
    if (process->Get(env->context(), env->isolate_data()->exit_code_string()).ToLocal(&exit_code) &&
        exit_code->IsInt32()) {
      code = exit_code.As<engine::Int32>()->Value();
    }
  }
  env->Exit(code);
}

void RaiseCaughtAsUncaught(engine::Isolate* isolate, const engine::TryCatch& try_catch) {
  // A verbose TryCatch already reports to the message listeners, so going on would raise the same
  // exception twice.
  if (try_catch.IsVerbose()) return;
  CHECK(!try_catch.HasTerminated());
  CHECK(try_catch.HasCaught());
  engine::HandleScope scope(isolate);
  RaiseUncaughtException(isolate, try_catch.Exception(), try_catch.Message(), false);
}

void IsolateMessageListener(engine::Local<engine::Message> message,
                            engine::Local<engine::Value> error) {
  RaiseUncaughtException(message->GetIsolate(), error, message, false);
}

}  // namespace fesk
