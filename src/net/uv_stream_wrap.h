// UvStreamWrap: the stream layer over a libuv stream handle (a TCP socket,
// a pipe, a terminal). It is a LoopHandleWrap that owns the handle and a
// StreamApi whose operations are libuv's read, write, try-write and
// shutdown; its writes and shutdowns are UvWriteReq and UvShutdownReq,
// request wrappers over libuv requests. The handle itself lives in the
// derived class.
//
// Script objects have 3 internal fields (stream_api.h). The class template
// adds write_queue_size and setBlocking to the handle base's close, hasRef,
// ref and unref and to the stream methods; TCP, pipes and terminals inherit
// it.
//
// Easy to get wrong: on a pipe that carries handles, the pending handle is
// accepted and set on the stream object as pendingHandle before the read
// that carries it is reported, and only for reads with bytes; one that
// script cannot be given is closed, never left pending.
#ifndef FESK_NET_UV_STREAM_WRAP_H_
#define FESK_NET_UV_STREAM_WRAP_H_

#include <uv.h>

#include "core/loop_handle_wrap.h"
#include "core/request_wrap.h"
#include "net/stream_api.h"

namespace fesk {

class UvStreamWrap : public LoopHandleWrap, public StreamApi {
 public:
  UvStreamWrap(Environment* env, engine::Local<engine::Object> object, uv_stream_t* stream,
               AsyncProviderType provider);

  int ReadStart() override;
  int ReadStop() override;
  int DoShutdown(ShutdownReq* req) override;
  int DoTryWrite(uv_buf_t** bufs, size_t* count) override;
  int DoWrite(WriteReq* req, uv_buf_t* bufs, size_t count, uv_stream_t* send_handle) override;
  bool IsAlive() const override { return LoopHandleWrap::IsAlive(); }
  bool IsClosing() const override;
  bool IsIPCPipe() const override;
  int GetFD() const override { return fd_; }
  ShutdownReq* CreateShutdownWrap(engine::Local<engine::Object> object) override;
  WriteReq* CreateWriteWrap(engine::Local<engine::Object> object) override;
  AsyncResourceWrap* GetAsyncWrap() override { return this; }

  uv_stream_t* stream() const { return stream_; }
  void set_fd(int fd) { fd_ = fd; }

  const char* MemoryInfoName() const override { return "LibuvStreamWrap"; }
  size_t SelfSize() const override { return sizeof(*this); }

  // The class every libuv stream class inherits, made once per environment.
  static engine::Local<engine::FunctionTemplate> ConstructorTemplate(Environment* env);
  // The getter and methods ConstructorTemplate installs (the stream members
  // too), for the external reference list.
  static void PushExternals(ExternalRefRegistry* registry);

  static void GetWriteQueueSize(const engine::FunctionCallbackInfo<engine::Value>& info);
  static void SetBlocking(const engine::FunctionCallbackInfo<engine::Value>& info);

 private:
  static void OnUvAlloc(uv_handle_t* handle, size_t suggested_size, uv_buf_t* buf);
  static void OnUvRead(uv_stream_t* stream, ssize_t nread, const uv_buf_t* buf);
  static void AfterUvShutdown(uv_shutdown_t* req, int status);
  static void AfterUvWrite(uv_write_t* req, int status);
  // Accepts a handle sent along with a read; false when it could not be
  // handed to script. A handle of a kind without a class here (a descriptor
  // of no socket kind, or of a kind whose binding the program has not
  // loaded), or one that cannot be made into an object or accepted, is
  // closed: left pending, its descriptor would stay open and hold back every
  // handle queued behind it.
  bool AcceptPendingHandle(bool pending, uv_handle_type type);

 protected:
  // Accepts the descriptor waiting on this stream (a passed handle, an
  // incoming connection) into a throwaway handle and closes it.
  void DiscardPendingHandle();

 private:

  uv_stream_t* const stream_;
  int fd_ = -1;
};

class UvShutdownReq final : public RequestWrap<uv_shutdown_t>, public ShutdownReq {
 public:
  UvShutdownReq(UvStreamWrap* stream, engine::Local<engine::Object> object);
  AsyncResourceWrap* GetAsyncWrap() override { return this; }
  void MemoryInfo(MemoryGraph*) const override {}
  const char* MemoryInfoName() const override { return "ShutdownWrap"; }
  size_t SelfSize() const override { return sizeof(*this); }
};

class UvWriteReq final : public RequestWrap<uv_write_t>, public WriteReq {
 public:
  UvWriteReq(UvStreamWrap* stream, engine::Local<engine::Object> object);
  AsyncResourceWrap* GetAsyncWrap() override { return this; }
  void MemoryInfo(MemoryGraph*) const override {}
  const char* MemoryInfoName() const override { return "WriteWrap"; }
  size_t SelfSize() const override { return sizeof(*this); }
};

// A handle object made by native code (an accepted connection, a handle
// that came over a pipe): `tmpl`'s class constructed with the kind, under
// `parent`'s async id as trigger. Empty when the constructor threw.
engine::MaybeLocal<engine::Object> InstantiateHandle(Environment* env, AsyncResourceWrap* parent,
                                                     engine::Local<engine::FunctionTemplate> tmpl,
                                                     int32_t kind);

}  // namespace fesk

#endif  // FESK_NET_UV_STREAM_WRAP_H_
