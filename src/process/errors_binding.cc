// The errors binding: how the built-in scripts configure native error
// reporting and hand exceptions back to native code.
//   setStackTracePreparer(fn)      makes `error.stack` texts (the isolate's
//                                  stack-trace callback calls it)
//   setSourceMapsEnabled(bool)     source lines of scripts with a source map
//                                  are shown bare (the map's text follows)
//   setStackEnhancers(fn1, fn2)    rewrite the stack text of a fatal report;
//                                  the second one's result wins
//   detailString(value)            the value's string form without running
//                                  any script (no getter, no toString)
//   raiseUncaught(error, fromPromise)  treats the error as uncaught; with
//                                  --abort-on-uncaught-exception it prints
//                                  the report and aborts (exit 134)
//   setCodedErrorMaker(fn)         makes the coded errors bindings raise
//   codeClass(code)                a code's class in the one table of codes
//                                  (core/coded_errors.h): 0 Error,
//                                  1 TypeError, 2 RangeError, 3 URIError;
//                                  undefined for a code it does not list
// The setters trust their built-in callers: a wrong argument type is an
// assertion failure.
#include "core/assert.h"
#include "core/binding.h"
#include "core/binding_methods.h"
#include "core/coded_errors.h"
#include "core/environment.h"
#include "core/exception_print.h"
#include "core/options.h"
#include "process/uncaught_exception.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

void SetStackTracePreparer(const Info& info) {
  CHECK_ARG(info, 0, IsFunction);
  GetCallerEnvironment(info)->set_prepare_stack_trace_callback(info[0].As<engine::Function>());
}

// The script's maker of coded errors, which NewCodedError calls so that an
// error raised here prints and inspects as the scripts' own coded errors do.
void SetCodedErrorMaker(const Info& info) {
  CHECK_ARG(info, 0, IsFunction);
  GetCallerEnvironment(info)->set_coded_error_function(info[0].As<engine::Function>());
}

void CodeClass(const Info& info) {
  if (!info[0]->IsString()) return;
  engine::String::Utf8Value text(info.GetIsolate(), info[0]);
  ErrorCode code;
  if (*text != nullptr && ErrorCodeFromText(*text, &code)) {
    info.GetReturnValue().Set(static_cast<int32_t>(ErrorCodeClass(code)));
  }
}

void SetSourceMapsEnabled(const Info& info) {
  CHECK_ARG(info, 0, IsBoolean);
  GetCallerEnvironment(info)->diagnostics().source_maps_enabled = info[0]->IsTrue();
}

void SetStackEnhancers(const Info& info) {
  CHECK_ARG(info, 0, IsFunction);
  CHECK_ARG(info, 1, IsFunction);
  Environment* env = GetCallerEnvironment(info);
  env->set_prepare_fatal_stack_function(info[0].As<engine::Function>());
  env->set_finish_fatal_stack_function(info[1].As<engine::Function>());
}

void DetailString(const Info& info) {
  engine::Isolate* isolate = info.GetIsolate();
  engine::Local<engine::Value> value =
      info.Length() > 0 ? info[0] : engine::Undefined(isolate).As<engine::Value>();
  engine::Local<engine::String> detail;
  if (value->ToDetailString(isolate->GetCurrentContext()).ToLocal(&detail)) {
    info.GetReturnValue().Set(detail);
  }
}

void RaiseUncaught(const Info& info) {
  engine::Isolate* isolate = info.GetIsolate();
  Environment* env = GetIsolateEnvironment(isolate);
  engine::Local<engine::Value> error =
      info.Length() > 0 ? info[0] : engine::Undefined(isolate).As<engine::Value>();
  engine::Local<engine::Message> message = engine::Exception::CreateMessage(isolate, error);
  if (env != nullptr && env->options()->engineFlagMirror) {
    PrintFatalException(env, error, message, FatalStackMode::kEnhanced);
    AbortWithBacktrace();
  }
  RaiseUncaughtException(isolate, error, message, info[1]->IsTrue());
}


const BindingMember kMembers[] = {
    {"setStackTracePreparer", SetStackTracePreparer},
    {"setSourceMapsEnabled", SetSourceMapsEnabled},
    {"setStackEnhancers", SetStackEnhancers},
    {"detailString", DetailString, true},
    {"raiseUncaught", RaiseUncaught},
    {"setCodedErrorMaker", SetCodedErrorMaker},
    {"codeClass", CodeClass, true},
};

}  // namespace

FESK_BINDING(errors, kMembers);

}  // namespace fesk
