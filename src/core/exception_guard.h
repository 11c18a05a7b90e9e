// ExceptionGuard: a try-catch around native code that calls into script.
//
// In normal mode it only catches: what the code inside did not take is
// dropped with the guard. In fatal mode an exception that is still caught
// when the guard closes is printed as a fatal exception and the environment
// exits with code 7 (through its exit handler, which normally does not
// return). A terminated execution is never reported.
#ifndef FESK_CORE_EXCEPTION_GUARD_H_
#define FESK_CORE_EXCEPTION_GUARD_H_

#include "engine/engine.h"

namespace fesk {

class Environment;

class ExceptionGuard {
 public:
  enum Mode { kNormal = 0, kFatal = 1 };

  ExceptionGuard(Environment* env, Mode mode);
  ~ExceptionGuard();
  ExceptionGuard(const ExceptionGuard&) = delete;
  ExceptionGuard& operator=(const ExceptionGuard&) = delete;

  engine::TryCatch& try_catch() { return try_catch_; }
  bool HasCaught() const { return try_catch_.HasCaught(); }
  bool HasTerminated() const { return try_catch_.HasTerminated(); }

  // The exit code of an exception that escapes a fatal guard.
  static constexpr int kFatalExceptionExitCode = 7;

 private:
  engine::TryCatch try_catch_;
  Environment* env_;
  Mode mode_;
};

}  // namespace fesk

#endif  // FESK_CORE_EXCEPTION_GUARD_H_
