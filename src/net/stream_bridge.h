// StreamBridge: pipes one stream of the stream layer into another in native
// code (stream_bridge_binding.cc says how and what is easy to get wrong).
#ifndef FESK_NET_STREAM_BRIDGE_H_
#define FESK_NET_STREAM_BRIDGE_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/async_resource_wrap.h"
#include "engine/engine.h"
#include "net/stream_api.h"

namespace fesk {

class StreamBridge final : public AsyncResourceWrap {
 public:
  // The window a sink without its own demand signal gets after each write.
  // A socket source reads no more than libuv suggests (64 KiB); a file is
  // read up to this much per trip through the pool, whose two thread
  // hand-offs cost more than moving the bytes.
  static constexpr size_t kWindow = 256 * 1024;

  // A bridge from `source` into `sink` over `object`; null (the listeners
  // gone again) when the links between the script objects cannot be set.
  static StreamBridge* New(StreamApi* source, StreamApi* sink, engine::Local<engine::Object> object);
  ~StreamBridge() override;

  void Start();
  void Unpipe(bool in_deletion);
  bool closed() const { return closed_; }
  uint32_t pending_writes() const { return pending_writes_; }

  static void JsNew(const engine::FunctionCallbackInfo<engine::Value>& info);
  static void JsIsBridgeable(const engine::FunctionCallbackInfo<engine::Value>& info);
  static void JsUnpipe(const engine::FunctionCallbackInfo<engine::Value>& info);
  static void JsStart(const engine::FunctionCallbackInfo<engine::Value>& info);
  static void JsIsClosed(const engine::FunctionCallbackInfo<engine::Value>& info);
  static void JsPendingWrites(const engine::FunctionCallbackInfo<engine::Value>& info);

  void MemoryInfo(MemoryGraph*) const override {}
  const char* MemoryInfoName() const override { return "StreamPipe"; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  class ReadableSink final : public StreamSink {
   public:
    explicit ReadableSink(StreamBridge* bridge) : bridge_(bridge) {}
    uv_buf_t OnStreamAlloc(size_t suggested_size) override;
    void OnStreamRead(ssize_t nread, const uv_buf_t& buf) override;
    void OnStreamDestroy() override;

   private:
    StreamBridge* bridge_;
  };

  class WritableSink final : public StreamSink {
   public:
    explicit WritableSink(StreamBridge* bridge) : bridge_(bridge) {}
    uv_buf_t OnStreamAlloc(size_t suggested_size) override;
    void OnStreamRead(ssize_t nread, const uv_buf_t& buf) override;
    void OnStreamAfterWrite(WriteReq* req, int status) override;
    void OnStreamAfterShutdown(ShutdownReq* req, int status) override;
    void OnStreamWantsWrite(size_t suggested_size) override;
    void OnStreamDestroy() override;

   private:
    StreamBridge* bridge_;
  };

  StreamBridge(Environment* env, engine::Local<engine::Object> object, StreamApi* source,
               StreamApi* sink);

  // A side being destroyed has only its StreamSource part left (its
  // listeners hear of the destruction from ~StreamApi): it is never cast back
  // to the StreamApi it was, and reads as null here.
  StreamApi* source() const {
    return source_destroyed_ ? nullptr : static_cast<StreamApi*>(readable_.source());
  }
  StreamApi* sink() const {
    return sink_destroyed_ ? nullptr : static_cast<StreamApi*>(writable_.source());
  }
  void ProcessData(size_t nread, std::unique_ptr<engine::BackingStore> store);
  void ShutdownSinkAndUnpipe(StreamApi* sink);
  void NotifyUnpiped();

  uint32_t pending_writes_ = 0;
  bool reading_ = false;
  bool end_reached_ = false;
  bool closed_ = true;
  bool sink_destroyed_ = false;
  bool source_destroyed_ = false;
  bool sink_signals_demand_ = false;
  size_t wanted_ = 0;
  // The first failure of a read or a write (0 when none), for script.
  int error_ = 0;
  ReadableSink readable_;
  WritableSink writable_;
};

}  // namespace fesk

#endif  // FESK_NET_STREAM_BRIDGE_H_
