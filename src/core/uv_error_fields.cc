// The error fields of a failed synchronous libuv call, written in the order
// errno, code, message, path, dest, syscall.
//
// Texts are made from UTF-8 (libuv's names and messages are ASCII); path and
// dest are copied byte for byte into new Uint8Arrays instead, since a file
// name is bytes and need not be UTF-8.
#include "core/uv_error_fields.h"

#include <uv.h>

#include <cstring>

namespace fesk {

namespace {

engine::Local<engine::String> Text(engine::Isolate* isolate, const char* text) {
  return engine::String::NewFromUtf8(isolate, text).ToLocalChecked();
}

engine::Local<engine::Value> ByteCopy(engine::Isolate* isolate, const char* text) {
  const size_t length = strlen(text);
  engine::Local<engine::ArrayBuffer> buffer =
      engine::ArrayBuffer::New(isolate, length,
                               engine::BackingStoreInitializationMode::kUninitialized)
          .ToLocalChecked();
  if (length > 0) memcpy(buffer->Data(), text, length);
  return engine::Uint8Array::New(buffer, 0, length).ToLocalChecked();
}

}  // namespace

void SetUvErrorFields(engine::Local<engine::Context> context, engine::Local<engine::Value> target,
                      int error, const char* syscall, const char* message, const char* path,
                      const char* dest) {
  if (error == 0 || target.IsEmpty() || !target->IsObject()) return;
  engine::Isolate* isolate = context->GetIsolate();
  engine::Local<engine::Object> object = target.As<engine::Object>();
  if (message == nullptr || message[0] == '\0') message = uv_strerror(error);
  // The target is the caller's object: one that throws on a store (a
  // proxy) leaves its exception pending and gets no more fields.
  auto set = [&](const char* key, engine::Local<engine::Value> value) {
    return !object->CreateDataProperty(context, Text(isolate, key), value).IsNothing();
  };
  if (!set("errno", engine::Integer::New(isolate, error)) ||
      !set("code", Text(isolate, uv_err_name(error))) || !set("message", Text(isolate, message)) ||
      (path != nullptr && !set("path", ByteCopy(isolate, path))) ||
      (dest != nullptr && !set("dest", ByteCopy(isolate, dest)))) {
    return;
  }
  if (syscall != nullptr) (void)set("syscall", Text(isolate, syscall));
}

}  // namespace fesk
