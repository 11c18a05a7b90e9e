// ConnectionWrap: what TCP sockets and pipes share, a libuv stream handle
// embedded in its wrapper that servers accept connections on and clients
// connect with. One design over two handle types: WrapT is the wrapper
// class (it offers Instantiate), UvHandleT its libuv handle.
//
// Server side: each connection makes a new socket object of the class
// (under the server as trigger), accepts into it and hands it to the
// server's onconnection(status, client); a failed listen step gives
// (status, undefined). A connection that is gone before it could be accepted
// is closed without telling script, and so is the new socket object made
// for it; a connection no object could be made for is closed too, as libuv
// accepts nothing more while one is waiting.
//
// Client side: ConnectReq is the request of one outgoing connect; its
// completion calls the request object's oncomplete(status, handle, request,
// readable, writable) and deletes the request.
#ifndef FESK_NET_CONNECTION_WRAP_H_
#define FESK_NET_CONNECTION_WRAP_H_

#include <uv.h>

#include "core/assert.h"
#include "core/environment.h"
#include "core/request_wrap.h"
#include "net/uv_stream_wrap.h"

namespace fesk {

class ConnectReq final : public RequestWrap<uv_connect_t> {
 public:
  ConnectReq(Environment* env, engine::Local<engine::Object> object, AsyncProviderType provider)
      : RequestWrap(env, object, provider) {}
  // The constructor of the script's connect-request objects: the native
  // side comes with the connect.
  static void JsConstructor(const engine::FunctionCallbackInfo<engine::Value>& info) {
    info.This()->SetAlignedPointerInInternalField(0, nullptr);
  }
  void MemoryInfo(MemoryGraph*) const override {}
  const char* MemoryInfoName() const override { return "ConnectWrap"; }
  size_t SelfSize() const override { return sizeof(*this); }
};

template <typename WrapT, typename UvHandleT>
class ConnectionWrap : public UvStreamWrap {
 public:
  UvHandleT* handle() { return &handle_; }

  static void OnConnection(uv_stream_t* handle, int status) {
    auto* server = static_cast<WrapT*>(static_cast<LoopHandleWrap*>(handle->data));
    CHECK_NOT_NULL(server);
    CHECK_EQ(reinterpret_cast<uv_stream_t*>(server->handle()), handle);
    Environment* env = server->env();
    engine::Isolate* isolate = env->isolate();
    engine::HandleScope scope(isolate);
    engine::Context::Scope context_scope(env->context());
    CHECK(server->has_object());

    engine::Local<engine::Value> client = engine::Undefined(isolate);
    if (status == 0) {
      engine::Local<engine::Object> object;
      WrapT* wrap = nullptr;
      if (WrapT::Instantiate(env, server, WrapT::kSocket).ToLocal(&object)) {
        wrap = BindingObject::Unwrap<WrapT>(object);
      }
      if (wrap == nullptr) {
        server->DiscardPendingHandle();
        return;
      }
      if (uv_accept(handle, reinterpret_cast<uv_stream_t*>(wrap->handle())) != 0) {
        wrap->Close();
        return;
      }
      client = object;
    }
    engine::Local<engine::Value> argv[] = {engine::Integer::New(isolate, status), client};
    (void)server->MakeCallbackByKey(env->isolate_data()->onconnection_string(), 2, argv);
  }

  static void AfterConnect(uv_connect_t* uv_req, int status) {
    auto* req = static_cast<ConnectReq*>(RequestWrap<uv_connect_t>::From(uv_req));
    CHECK_NOT_NULL(req);
    auto* wrap = static_cast<WrapT*>(static_cast<LoopHandleWrap*>(uv_req->handle->data));
    CHECK_EQ(req->env(), wrap->env());
    Environment* env = wrap->env();
    engine::Isolate* isolate = env->isolate();
    engine::HandleScope scope(isolate);
    engine::Context::Scope context_scope(env->context());
    CHECK(req->has_object());
    CHECK(wrap->has_object());
    const bool readable = status == 0 && uv_is_readable(uv_req->handle) != 0;
    const bool writable = status == 0 && uv_is_writable(uv_req->handle) != 0;
    engine::Local<engine::Value> argv[] = {
        engine::Integer::New(isolate, status), wrap->object(), req->object(),
        engine::Boolean::New(isolate, readable), engine::Boolean::New(isolate, writable)};
    (void)req->MakeCallbackByKey(env->isolate_data()->oncomplete_string(), 5, argv);
    delete req;
  }

 protected:
  ConnectionWrap(Environment* env, engine::Local<engine::Object> object, AsyncProviderType provider)
      : UvStreamWrap(env, object, reinterpret_cast<uv_stream_t*>(&handle_), provider) {}

  UvHandleT handle_;
};

}  // namespace fesk

#endif  // FESK_NET_CONNECTION_WRAP_H_
