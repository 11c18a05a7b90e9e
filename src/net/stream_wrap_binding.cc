// The stream-handle binding "stream_wrap": the two request classes every
// stream write and shutdown uses, and the stream-state array with the names
// of its four fields.
//
//   ShutdownWrap, WriteWrap     request classes (2 internal fields); a
//                               ShutdownWrap starts with oncomplete, handle
//                               and callback set to null
//   kReadBytesOrError 0, kArrayBufferOffset 1, kBytesWritten 2,
//   kLastWriteWasAsync 3        the fields of streamBaseState (an offset of
//                               -1: the read callback got the chunk itself)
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

void SetUpShutdownClass(Environment* env, engine::Local<engine::FunctionTemplate> shutdown) {
  engine::Isolate* isolate = env->isolate();
  engine::Local<engine::ObjectTemplate> instance = shutdown->InstanceTemplate();
  instance->Set(env->isolate_data()->oncomplete_string(), engine::Null(isolate));
  instance->Set(env->isolate_data()->handle_string(), engine::Null(isolate));
  instance->Set(isolate, "callback", engine::Null(isolate));
  env->set_shutdown_req_template(shutdown);
}

void KeepWriteClass(Environment* env, engine::Local<engine::FunctionTemplate> write) {
  env->set_write_req_template(write);
}

const BindingClass kShutdownClass = {"ShutdownWrap",
                                     AsyncResourceWrap::ClassTemplate,
                                     StreamReq::JsConstructor,
                                     {},
                                     {},
                                     StreamReq::kInternalFieldCount,
                                     SetUpShutdownClass};
const BindingClass kWriteClass = {"WriteWrap",
                                  AsyncResourceWrap::ClassTemplate,
                                  StreamReq::JsConstructor,
                                  {},
                                  {},
                                  StreamReq::kInternalFieldCount,
                                  KeepWriteClass};

void InstallStreamState(Environment* env, engine::Local<engine::Object> target) {
  CHECK(target
            ->Set(env->context(),
                  engine::String::NewFromUtf8(env->isolate(), "streamBaseState").ToLocalChecked(),
                  env->stream_state().GetView())
            .FromMaybe(false));
}

const BindingMember kMembers[] = {
    BindingClassMember(kShutdownClass),
    BindingClassMember(kWriteClass),
    BindingConstant("kReadBytesOrError", 0),
    BindingConstant("kArrayBufferOffset", 1),
    BindingConstant("kBytesWritten", 2),
    BindingConstant("kLastWriteWasAsync", 3),
    BindingInstall(InstallStreamState),
    BindingListed(UvStreamWrap::PushExternals),
};

}  // namespace

FESK_BINDING(stream_wrap, kMembers);

}  // namespace fesk
