// The stream-handle binding "stream_wrap": the two request classes every
// stream write and shutdown uses, and the stream-state array with the names
// of its four fields.
//
//   ShutdownWrap, WriteWrap     request classes (2 internal fields); a
//                               ShutdownWrap starts with oncomplete, handle
//                               and callback set to null
//   kReadBytesOrError 0, kArrayBufferOffset 1, kBytesWritten 2,
//   kLastWriteWasAsync 3        the fields of streamBaseState
//   streamBaseState             the environment's Int32Array
//
// The environment keeps both request classes: a write or shutdown that
// script starts without a request object gets one of them. The registrar
// also lists the stream methods that every stream class shares, as no other
// binding here lists them.
#include "core/assert.h"
#include "core/async_resource_wrap.h"
#include "core/binding.h"
#include "core/binding_methods.h"
#include "core/environment.h"
#include "net/stream_api.h"
#include "net/uv_stream_wrap.h"

namespace fesk {

namespace {

engine::Local<engine::FunctionTemplate> NewRequestClass(Environment* env, const char* name) {
  engine::Local<engine::FunctionTemplate> tmpl =
      NewClassTemplate(env, name, AsyncResourceWrap::ClassTemplate(env));
  tmpl->SetCallHandler(StreamReq::JsConstructor);
  tmpl->InstanceTemplate()->SetInternalFieldCount(StreamReq::kInternalFieldCount);
  return tmpl;
}

void InitializeStreamWrapBinding(engine::Local<engine::Object> target, engine::Local<engine::Value>,
                                 engine::Local<engine::Context> context, void*) {
  Environment* env = GetContextEnvironment(context);
  engine::Isolate* isolate = env->isolate();
  engine::HandleScope scope(isolate);
  auto set_class = [&](const char* name, engine::Local<engine::FunctionTemplate> tmpl) {
    CHECK(target
              ->Set(context,
                    engine::String::NewFromUtf8(isolate, name).ToLocalChecked(),
                    tmpl->GetFunction(context).ToLocalChecked())
              .FromMaybe(false));
  };

  engine::Local<engine::FunctionTemplate> shutdown = NewRequestClass(env, "ShutdownWrap");
  engine::Local<engine::ObjectTemplate> shutdown_instance = shutdown->InstanceTemplate();
  shutdown_instance->Set(env->isolate_data()->oncomplete_string(), engine::Null(isolate));
  shutdown_instance->Set(env->isolate_data()->handle_string(), engine::Null(isolate));
  shutdown_instance->Set(isolate, "callback", engine::Null(isolate));
  set_class("ShutdownWrap", shutdown);
  env->set_shutdown_req_template(shutdown);

  engine::Local<engine::FunctionTemplate> write = NewRequestClass(env, "WriteWrap");
  set_class("WriteWrap", write);
  env->set_write_req_template(write);

  const char* fields[] = {"kReadBytesOrError", "kArrayBufferOffset", "kBytesWritten",
                          "kLastWriteWasAsync"};
  for (int32_t i = 0; i < 4; ++i) {
    DefineReadOnlyProperty(context, target, fields[i], engine::Integer::New(isolate, i));
  }
  CHECK(target
            ->Set(context, engine::String::NewFromUtf8(isolate, "streamBaseState").ToLocalChecked(),
                  env->stream_state().GetView())
            .FromMaybe(false));
}

}  // namespace

FESK_BINDING(stream_wrap, InitializeStreamWrapBinding, StreamReq::JsConstructor,
             UvStreamWrap::PushExternals);

}  // namespace fesk
