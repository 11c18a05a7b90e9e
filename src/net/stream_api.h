// The stream layer: the one byte-stream abstraction under every duplex
// stream scripts see. A StreamSource produces reads and takes writes and
// shutdowns, and reports every event to the head of a chain of listeners
// (StreamSink); a listener may pass an event on to the one it was pushed
// over. StreamApi is the script-facing source: it carries the built-in
// listener that hands reads to the script function in internal field 2 of
// the stream's object, and owns the generic write and shutdown logic.
// StreamReq (WriteReq, ShutdownReq) is one asynchronous write or shutdown,
// tied to a script request object through its internal field 1.
//
// Script objects of stream classes have 3 internal fields: 0 the binding
// object, 1 the StreamApi, 2 the read callback. Request objects have 2: 0
// the binding object, 1 the StreamReq.
//
// Easy to get wrong:
//  - Reads reach script without a copy: the read buffer is an engine backing
//    store from its allocation on, kept in the environment's tracked map
//    until libuv reports the read, then shrunk to the bytes read and handed
//    over as an ArrayBuffer. The byte count travels in the stream-state
//    array, not as an argument.
//  - A write tries a synchronous write first; only the rest makes a request.
//    Bytes a request still needs after the call returns must not move: a
//    script-made view of up to StableBytes::kCopyLimit bytes may keep them
//    inside its object, where a collection moves them, so the script methods
//    copy such views into a store the request owns (see stream_methods.cc).
//  - Events go to the head listener only, and no walk over the chain is in
//    progress while a listener runs: a listener may remove itself or others.
//
// Choices: request objects carry a failing stream's error text under
// "error"; requests made without a libuv request (SimpleWriteReq,
// SimpleShutdownReq) hold their script object strongly until they are
// disposed, like every other request, so a collection cannot free one that
// is still in flight.
#ifndef FESK_NET_STREAM_API_H_
#define FESK_NET_STREAM_API_H_

#include <uv.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/async_resource_wrap.h"
#include "core/binding_methods.h"
#include "core/binding_object.h"
#include "engine/engine.h"

namespace fesk {

class Environment;
class ExternalRefRegistry;
class ShutdownReq;
class StreamApi;
class StreamSource;
class WriteReq;

// The fields of the environment's stream-state array.
enum StreamStateField {
  kReadBytesOrError = 0,
  kArrayBufferOffset = 1,
  kBytesWritten = 2,
  kLastWriteWasAsync = 3,
};

// A listener of a StreamSource.
class StreamSink {
 public:
  StreamSink() = default;
  // Detaches itself when still attached.
  virtual ~StreamSink();
  StreamSink(const StreamSink&) = delete;
  StreamSink& operator=(const StreamSink&) = delete;

  // A buffer for the next read.
  virtual uv_buf_t OnStreamAlloc(size_t suggested_size) = 0;
  // nread > 0: bytes in `buf`; 0: nothing; < 0: a libuv code (UV_EOF at the
  // end of the stream).
  virtual void OnStreamRead(ssize_t nread, const uv_buf_t& buf) = 0;
  // The base passes both to the previous listener.
  virtual void OnStreamAfterWrite(WriteReq* req, int status);
  virtual void OnStreamAfterShutdown(ShutdownReq* req, int status);
  virtual void OnStreamWantsWrite(size_t suggested_size) {}
  virtual void OnStreamDestroy() {}

  StreamSource* source() const { return source_; }
  StreamSink* previous() const { return previous_; }

 protected:
  StreamSource* source_ = nullptr;
  StreamSink* previous_ = nullptr;

  friend class StreamSource;
};

class StreamSource {
 public:
  StreamSource() = default;
  // Tells every listener, head first, and leaves none attached.
  virtual ~StreamSource();
  StreamSource(const StreamSource&) = delete;
  StreamSource& operator=(const StreamSource&) = delete;

  virtual int ReadStart() = 0;
  virtual int ReadStop() = 0;
  // When it returns 0, the request's OnDone runs later exactly once.
  virtual int DoShutdown(ShutdownReq* req) = 0;
  // Writes what can go at once and advances *bufs and *count past it (a
  // partly written buffer is shortened in place). A stream without a
  // synchronous path leaves both alone and returns 0.
  virtual int DoTryWrite(uv_buf_t** bufs, size_t* count) = 0;
  // When it returns 0, the request's OnDone runs later exactly once.
  virtual int DoWrite(WriteReq* req, uv_buf_t* bufs, size_t count, uv_stream_t* send_handle) = 0;
  virtual bool HasWantsWrite() const { return false; }
  // The text of the last stream-level error, or null.
  virtual const char* Error() const { return nullptr; }
  virtual void ClearError() {}

  void PushListener(StreamSink* listener);
  void RemoveListener(StreamSink* listener);
  StreamSink* head_listener() const { return head_; }

  uv_buf_t ReportAlloc(size_t suggested_size);
  void ReportRead(ssize_t nread, const uv_buf_t& buf);
  void ReportWantsWrite(size_t suggested_size);

  uint64_t bytes_read() const { return bytes_read_; }
  uint64_t bytes_written() const { return bytes_written_; }
  void add_bytes_written(uint64_t count) { bytes_written_ += count; }

 private:
  StreamSink* head_ = nullptr;
  uint64_t bytes_read_ = 0;
  uint64_t bytes_written_ = 0;
};

// One asynchronous write or shutdown of a StreamApi.
class StreamReq {
 public:
  static constexpr int kInternalFieldCount = 2;

  explicit StreamReq(StreamApi* stream) : stream_(stream) {}
  virtual ~StreamReq() = default;
  StreamReq(const StreamReq&) = delete;
  StreamReq& operator=(const StreamReq&) = delete;

  virtual AsyncResourceWrap* GetAsyncWrap() = 0;
  StreamApi* stream() const { return stream_; }

  // The stream reports the completion.
  void Done(int status);
  // Clears the object's link and deletes the request.
  void Dispose();

  // The request of a script request object, or null (also once it is
  // disposed).
  static StreamReq* FromObject(engine::Local<engine::Value> value);
  // The constructor of the request classes: the stream's write or shutdown
  // makes the request on the object.
  static void JsConstructor(const engine::FunctionCallbackInfo<engine::Value>& info);

 protected:
  virtual void OnDone(int status) = 0;

 private:
  StreamApi* const stream_;
  bool disposed_ = false;
};

class ShutdownReq : public StreamReq {
 public:
  using StreamReq::StreamReq;

 protected:
  void OnDone(int status) override;
};

class WriteReq : public StreamReq {
 public:
  using StreamReq::StreamReq;

  // Bytes the write copied, kept until it is done.
  void SetBackingStore(std::unique_ptr<engine::BackingStore> store);

 protected:
  void OnDone(int status) override;

 private:
  std::unique_ptr<engine::BackingStore> store_;
};

// Requests of streams without libuv requests of their own.
class SimpleShutdownReq final : public AsyncResourceWrap, public ShutdownReq {
 public:
  SimpleShutdownReq(StreamApi* stream, engine::Local<engine::Object> object);
  AsyncResourceWrap* GetAsyncWrap() override { return this; }
  void MemoryInfo(MemoryGraph*) const override {}
  const char* MemoryInfoName() const override { return "SimpleShutdownReq"; }
  size_t SelfSize() const override { return sizeof(*this); }
};

class SimpleWriteReq final : public AsyncResourceWrap, public WriteReq {
 public:
  SimpleWriteReq(StreamApi* stream, engine::Local<engine::Object> object);
  AsyncResourceWrap* GetAsyncWrap() override { return this; }
  void MemoryInfo(MemoryGraph*) const override {}
  const char* MemoryInfoName() const override { return "SimpleWriteReq"; }
  size_t SelfSize() const override { return sizeof(*this); }
};

struct StreamWriteResult {
  bool async = false;
  int err = 0;
  WriteReq* req = nullptr;
  size_t bytes = 0;
  StrongRef wrap;
};

// Reports finished writes and shutdowns to the request object's completion
// function.
class JsReportListener : public StreamSink {
 public:
  void OnStreamAfterWrite(WriteReq* req, int status) override;
  void OnStreamAfterShutdown(ShutdownReq* req, int status) override;

 private:
  void OnStreamAfterReq(StreamReq* req, int status);
};

// The built-in listener of every StreamApi: reads go to script as
// ArrayBuffers over the very memory libuv read into.
class JsReadListener final : public JsReportListener {
 public:
  uv_buf_t OnStreamAlloc(size_t suggested_size) override;
  void OnStreamRead(ssize_t nread, const uv_buf_t& buf) override;
};

// Reads into one script-owned buffer; only the count goes to script. The
// read callback may hand back another view to read into from then on.
// Deletes itself when its stream is destroyed.
class UserBufferListener final : public JsReportListener {
 public:
  UserBufferListener(engine::Isolate* isolate, engine::Local<engine::ArrayBufferView> view);
  uv_buf_t OnStreamAlloc(size_t suggested_size) override;
  void OnStreamRead(ssize_t nread, const uv_buf_t& buf) override;
  void OnStreamDestroy() override { delete this; }

 private:
  // Held for as long as reads may land in it, so that its bytes stay put
  // and alive; a small script buffer's bytes are a copy written back after
  // each read.
  std::unique_ptr<engine::BufferBorrow> borrow_;
  engine::Isolate* isolate_;
};

class StreamApi : public StreamSource {
 public:
  static constexpr int kReadCallbackField = 1;
  static constexpr int kInternalFieldCount = 2;

  explicit StreamApi(Environment* env);
  ~StreamApi() override = default;

  virtual bool IsAlive() const = 0;
  virtual bool IsClosing() const = 0;
  virtual bool IsIPCPipe() const { return false; }
  virtual int GetFD() const { return -1; }
  virtual ShutdownReq* CreateShutdownWrap(engine::Local<engine::Object> object);
  virtual WriteReq* CreateWriteWrap(engine::Local<engine::Object> object);
  virtual AsyncResourceWrap* GetAsyncWrap() = 0;
  virtual engine::Local<engine::Object> JsObject();

  Environment* stream_env() const { return env_; }

  // The stream of a script value, or null (see BindingObject::Unwrap).
  static StreamApi* FromObject(engine::Local<engine::Value> value);

  StreamWriteResult Write(uv_buf_t* bufs, size_t count, uv_stream_t* send_handle,
                          engine::Local<engine::Object> req_object);
  int Shutdown(engine::Local<engine::Object> req_object);
  // Calls the read callback with `buffer` (or undefined); empty when it
  // threw.
  engine::MaybeLocal<engine::Value> EmitRead(ssize_t nread, engine::Local<engine::Value> buffer,
                                             ptrdiff_t offset = 0);

  // The script members every stream class gets (stream_methods.cc).
  static void AddMethods(Environment* env, engine::Local<engine::FunctionTemplate> tmpl);
  static void RegisterExternals(ExternalRefRegistry* registry);

 private:
  // Script methods (stream_methods.cc).
  int ReadStartMethod(const engine::FunctionCallbackInfo<engine::Value>& info);
  int ReadStopMethod(const engine::FunctionCallbackInfo<engine::Value>& info);
  int ShutdownMethod(const engine::FunctionCallbackInfo<engine::Value>& info);
  int UseUserBuffer(const engine::FunctionCallbackInfo<engine::Value>& info);
  int Writev(const engine::FunctionCallbackInfo<engine::Value>& info);
  int WriteBuffer(const engine::FunctionCallbackInfo<engine::Value>& info);
  template <int encoding>
  int WriteString(const engine::FunctionCallbackInfo<engine::Value>& info);
  int WriteTransient(engine::Local<engine::Object> req_object, const char* data, size_t length,
                     engine::Local<engine::Value> handle);
  int WriteOwned(engine::Local<engine::Object> req_object,
                 std::unique_ptr<engine::BackingStore> store, size_t length, size_t sent,
                 engine::Local<engine::Value> handle);
  // The handle a write sends, or null; false when the handle object is no
  // handle (*error says why).
  bool SendHandle(engine::Local<engine::Object> req_object, engine::Local<engine::Value> handle,
                  uv_stream_t** send_handle, int* error);
  void SetWriteResult(const StreamWriteResult& result);

  template <int (StreamApi::*Method)(const engine::FunctionCallbackInfo<engine::Value>&)>
  static void JsMethod(const engine::FunctionCallbackInfo<engine::Value>& info);
  static void GetFdAccessor(const engine::FunctionCallbackInfo<engine::Value>& info);
  static void GetExternalAccessor(const engine::FunctionCallbackInfo<engine::Value>& info);
  static void GetBytesReadAccessor(const engine::FunctionCallbackInfo<engine::Value>& info);
  static void GetBytesWrittenAccessor(const engine::FunctionCallbackInfo<engine::Value>& info);
  static void ReadCallbackGetter(const engine::FunctionCallbackInfo<engine::Value>& info);
  static void ReadCallbackSetter(const engine::FunctionCallbackInfo<engine::Value>& info);
  // What AddMethods installs: the getters of read-only accessors, and the
  // methods (stream_methods.cc).
  static const BindingMethod kAccessorGetters[];
  static const BindingMethod kMethods[];

  Environment* const env_;
  JsReadListener default_listener_;
};


// An internalised name, for the property keys of the net bindings that the
// per-isolate table does not hold.
engine::Local<engine::String> NetName(engine::Isolate* isolate, const char* text);
// The key under which request objects carry a stream's error text.
engine::Local<engine::String> StreamErrorKey(engine::Isolate* isolate);

}  // namespace fesk

#endif  // FESK_NET_STREAM_API_H_
