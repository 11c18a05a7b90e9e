// Building coded errors. Every engine step here only fails when memory runs
// out or a text is longer than the engine allows; such a failure ends the
// process through the engine's check of empty results.
#include "core/coded_errors.h"

#include <uv.h>

#include <cstdio>

#include "core/environment.h"

namespace fesk {

namespace {

struct CodeEntry {
  const char* text;
  ErrorClass error_class;
};

const CodeEntry kCodes[] = {
#define V(name, text, error_class) {text, ErrorClass::error_class},
    FESK_CODED_ERRORS(V)
#undef V
};

engine::Local<engine::String> Utf8String(engine::Isolate* isolate, const std::string& text) {
  return engine::String::NewFromUtf8(isolate, text.data(), engine::NewStringType::kNormal,
                                     static_cast<int>(text.size()))
      .ToLocalChecked();
}

}  // namespace

const char* ErrorCodeText(ErrorCode code) { return kCodes[static_cast<int>(code)].text; }

ErrorClass ErrorCodeClass(ErrorCode code) { return kCodes[static_cast<int>(code)].error_class; }

bool ErrorCodeFromText(const std::string& text, ErrorCode* code) {
  for (size_t i = 0; i < sizeof(kCodes) / sizeof(kCodes[0]); ++i) {
    if (text == kCodes[i].text) {
      *code = static_cast<ErrorCode>(i);
      return true;
    }
  }
  return false;
}

engine::Local<engine::Object> NewCodedError(engine::Isolate* isolate, ErrorCode code,
                                            const std::string& message) {
  engine::Local<engine::Context> context = isolate->GetCurrentContext();
  engine::Local<engine::String> code_string = Utf8String(isolate, ErrorCodeText(code));
  engine::Local<engine::String> message_string = Utf8String(isolate, message);
  // The scripts' maker, once the bootstrap has registered it; before that,
  // and where it cannot run, the engine's error with the code.
  Environment* env = Environment::FromCurrentContext(isolate);
  // Errors of a sandbox context are the sandbox's own classes: the engine's.
  if (env != nullptr && env->may_call_into_script() && context == env->context()) {
    engine::Local<engine::Function> maker = env->coded_error_function();
    if (!maker.IsEmpty()) {
      engine::TryCatch try_catch(isolate);
      engine::Local<engine::Value> argv[] = {
          engine::Integer::New(isolate, static_cast<int32_t>(ErrorCodeClass(code))), code_string,
          message_string};
      engine::Local<engine::Value> made;
      if (maker->Call(context, engine::Undefined(isolate), 3, argv).ToLocal(&made) &&
          made->IsObject()) {
        return made.As<engine::Object>();
      }
    }
  }
  engine::Local<engine::Value> error;
  switch (ErrorCodeClass(code)) {
    case ErrorClass::Error:
    case ErrorClass::URIError:  // only scripts raise these; before them, an Error
      error = engine::Exception::Error(message_string);
      break;
    case ErrorClass::TypeError:
      error = engine::Exception::TypeError(message_string);
      break;
    case ErrorClass::RangeError:
      error = engine::Exception::RangeError(message_string);
      break;
  }
  engine::Local<engine::Object> object = error.As<engine::Object>();
  object->CreateDataProperty(context, Utf8String(isolate, "code"), code_string).Check();
  return object;
}

engine::Local<engine::Value> ThrowStringTooLongError(engine::Isolate* isolate) {
  char message[128];
  snprintf(message, sizeof(message), "Cannot create a string longer than 0x%x characters",
           static_cast<unsigned>(engine::String::kMaxLength));
  return isolate->ThrowException(
      MakeCodedError(isolate, ErrorCode::kStringTooLong, "%s", message));
}

engine::Local<engine::Object> MakeWorkerStartError(engine::Isolate* isolate, int status) {
  return MakeCodedError(isolate, ErrorCode::kWorkerStartFailed,
                        "Could not start the worker thread: %s", uv_err_name(status));
}

}  // namespace fesk
