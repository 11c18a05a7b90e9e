// TcpWrap: a TCP socket or server, a ConnectionWrap over a libuv TCP handle
// and so a full stream. The TCP binding ("tcp_wrap") gives scripts the TCP
// class, its connect-request class and the kinds; tcp_binding.cc says what
// script sees.
#ifndef FESK_NET_TCP_WRAP_H_
#define FESK_NET_TCP_WRAP_H_

#include <uv.h>

#include "net/connection_wrap.h"

namespace fesk {

class TcpWrap final : public ConnectionWrap<TcpWrap, uv_tcp_t> {
 public:
  enum Kind : int32_t { kSocket = 0, kServer = 1 };

  // A socket or server object made by native code, under `parent` as
  // trigger; empty when the constructor threw.
  static engine::MaybeLocal<engine::Object> Instantiate(Environment* env,
                                                        AsyncResourceWrap* parent, Kind kind);

  void MemoryInfo(MemoryGraph*) const override {}
  const char* MemoryInfoName() const override;
  size_t SelfSize() const override { return sizeof(*this); }

  // Script methods.
  static void New(const engine::FunctionCallbackInfo<engine::Value>& info);
  static void Open(const engine::FunctionCallbackInfo<engine::Value>& info);
  static void Bind(const engine::FunctionCallbackInfo<engine::Value>& info);
  static void Listen(const engine::FunctionCallbackInfo<engine::Value>& info);
  static void Connect(const engine::FunctionCallbackInfo<engine::Value>& info);
  static void Bind6(const engine::FunctionCallbackInfo<engine::Value>& info);
  static void Connect6(const engine::FunctionCallbackInfo<engine::Value>& info);
  static void GetSockName(const engine::FunctionCallbackInfo<engine::Value>& info);
  static void GetPeerName(const engine::FunctionCallbackInfo<engine::Value>& info);
  static void SetNoDelay(const engine::FunctionCallbackInfo<engine::Value>& info);
  static void SetKeepAlive(const engine::FunctionCallbackInfo<engine::Value>& info);
  static void Reset(const engine::FunctionCallbackInfo<engine::Value>& info);
  static void SetSimultaneousAccepts(const engine::FunctionCallbackInfo<engine::Value>& info);

 private:
  TcpWrap(Environment* env, engine::Local<engine::Object> object, AsyncProviderType provider);
  template <typename SockAddrT>
  static void DoConnect(const engine::FunctionCallbackInfo<engine::Value>& info,
                        int (*parse)(const char*, int, SockAddrT*));
  int DoReset(engine::Local<engine::Value> close_callback);
};

// A socket address as {address, family, port} on `target` (a new object
// when empty); another family gives only an empty address. Empty, with an
// exception pending, when a link-local address's interface cannot be named.
engine::MaybeLocal<engine::Object> SockAddrToObject(Environment* env, const sockaddr* address,
                                                    engine::Local<engine::Object> target);

}  // namespace fesk

#endif  // FESK_NET_TCP_WRAP_H_
