// PipeWrap: a named pipe (a Unix domain socket) as a client socket, a
// server, or a pipe that carries handles between processes; a
// ConnectionWrap over a libuv pipe handle and so a full stream. The pipe
// binding ("pipe_wrap") gives scripts the Pipe class, its connect-request
// class and the kinds; pipe_binding.cc says what script sees.
#ifndef FESK_NET_PIPE_WRAP_H_
#define FESK_NET_PIPE_WRAP_H_

#include <uv.h>

#include "net/connection_wrap.h"

namespace fesk {

class PipeWrap final : public ConnectionWrap<PipeWrap, uv_pipe_t> {
 public:
  enum Kind : int32_t { kSocket = 0, kServer = 1, kIPC = 2 };

  // A pipe object made by native code, under `parent` as trigger; empty
  // when the constructor threw.
  static engine::MaybeLocal<engine::Object> Instantiate(Environment* env,
                                                        AsyncResourceWrap* parent, Kind kind);

  void MemoryInfo(MemoryGraph*) const override {}
  const char* MemoryInfoName() const override { return "PipeWrap"; }
  size_t SelfSize() const override { return sizeof(*this); }

  // Script methods.
  static void New(const engine::FunctionCallbackInfo<engine::Value>& info);
  static void Bind(const engine::FunctionCallbackInfo<engine::Value>& info);
  static void Listen(const engine::FunctionCallbackInfo<engine::Value>& info);
  static void Connect(const engine::FunctionCallbackInfo<engine::Value>& info);
  static void Open(const engine::FunctionCallbackInfo<engine::Value>& info);
  static void SetPendingInstances(const engine::FunctionCallbackInfo<engine::Value>& info);
  static void Fchmod(const engine::FunctionCallbackInfo<engine::Value>& info);

 private:
  PipeWrap(Environment* env, engine::Local<engine::Object> object, AsyncProviderType provider,
           bool ipc);
};

}  // namespace fesk

#endif  // FESK_NET_PIPE_WRAP_H_
