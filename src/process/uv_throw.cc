// See uv_throw.h.
#include "process/uv_throw.h"

#include <uv.h>

#include <string>

#include "core/formatter.h"

namespace fesk {

// A failed "open" of "/a" with UV_ENOENT reads "ENOENT: no such file or directory, open '/a'". A
// null path or dest is left out of both the message and the fields.
void ThrowUvException(engine::Isolate* isolate, int error, const char* syscall, const char* path,
                      const char* dest) {
  std::string message = FormatString("%s: %s, %s", uv_err_name(error), uv_strerror(error), syscall);
  if (path != nullptr) message += FormatString(" '%s'", path);
  if (dest != nullptr) message += FormatString(" -> '%s'", dest);
  engine::Local<engine::Context> context = isolate->GetCurrentContext();
  auto text = [isolate](const char* value) {
    return engine::String::NewFromUtf8(isolate, value).ToLocalChecked();
  };
  engine::Local<engine::Object> exception =
      engine::Exception::Error(text(message.c_str())).As<engine::Object>();
  exception->Set(context, text("errno"), engine::Integer::New(isolate, error)).Check();
  exception->Set(context, text("code"), text(uv_err_name(error))).Check();
  exception->Set(context, text("syscall"), text(syscall)).Check();
  if (path != nullptr) exception->Set(context, text("path"), text(path)).Check();
  if (dest != nullptr) exception->Set(context, text("dest"), text(dest)).Check();
  // This only makes the exception pending and then returns to the native caller, which should go
  // back to script without setting a result or calling further into the engine.
  isolate->ThrowException(exception);
}

}  // namespace fesk
