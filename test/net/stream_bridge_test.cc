// The stream bridge and the script-driven stream together: a JSStream fed
// by script is the source, a sink of the test's own the destination, so the
// test decides when writes complete. Also the script-driven stream's
// handlers on their own.
#include "net/stream_bridge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/binding_methods.h"
#include "core/buffer_allocator.h"
#include "core/env_test.h"
#include "core/environment.h"

namespace fesk {
namespace {

// A sink that takes nothing at once: every write waits until the test
// completes it. It records what it was written and shut down.
class AsyncSink final : public AsyncResourceWrap, public StreamApi {
 public:
  AsyncSink(Environment* env, engine::Local<engine::Object> object)
      : AsyncResourceWrap(env, object, PROVIDER_TCP), StreamApi(env) {}

  int ReadStart() override { return 0; }
  int ReadStop() override { return 0; }
  int DoShutdown(ShutdownReq* req) override {
    log.push_back("shutdown");
    shutdowns.push_back(req);
    return 0;
  }
  int DoTryWrite(uv_buf_t**, size_t*) override { return 0; }
  int DoWrite(WriteReq* req, uv_buf_t* bufs, size_t count, uv_stream_t*) override {
    if (most_pending < writes.size() + 1) most_pending = writes.size() + 1;
    writes.push_back({req, std::vector<uv_buf_t>(bufs, bufs + count)});
    return 0;
  }
  bool IsAlive() const override { return true; }
  bool IsClosing() const override { return false; }
  AsyncResourceWrap* GetAsyncWrap() override { return this; }
  void MemoryInfo(MemoryGraph*) const override {}
  const char* MemoryInfoName() const override { return "AsyncSink"; }
  size_t SelfSize() const override { return sizeof(*this); }

  // Completes the oldest write, reading its bytes only now (they must still
  // be there).
  void CompleteWrite(int status = 0) {
    Pending pending = writes.front();
    writes.erase(writes.begin());
    for (const uv_buf_t& buf : pending.bufs) written.append(buf.base, buf.len);
    log.push_back("wrote " + std::to_string(written.size()));
    pending.req->Done(status);
  }

  struct Pending {
    WriteReq* req;
    std::vector<uv_buf_t> bufs;
  };
  std::vector<Pending> writes;
  std::vector<ShutdownReq*> shutdowns;
  std::vector<std::string> log;
  std::string written;
  size_t most_pending = 0;
};

class StreamBridgeTest : public EnvTest {
 protected:
  void SetUp() override {
    static BufferAllocator* allocator = new BufferAllocator();
    buffer_allocator_ = allocator;
    EnvTest::SetUp();
    SetGlobal("sw", LoadBinding("stream_wrap"));
    SetGlobal("js", LoadBinding("js_stream"));
    SetGlobal("bridges", LoadBinding("stream_bridge"));
    SetGlobal("buffer", LoadBinding("buffer"));
    RunChecked(
        "buffer.setBufferPrototype(Object.create(Uint8Array.prototype));"
        "var bytes = (text) => Uint8Array.from(text, (c) => c.charCodeAt(0));");
    engine::Local<engine::FunctionTemplate> sink_class =
        NewClassTemplate(env(), "AsyncSink", AsyncResourceWrap::ClassTemplate(env()));
    sink_class->InstanceTemplate()->SetInternalFieldCount(StreamApi::kInternalFieldCount);
    StreamApi::AddMethods(env(), sink_class);
    engine::Local<engine::Object> object =
        sink_class->InstanceTemplate()->NewInstance(context()).ToLocalChecked();
    sink_ = new AsyncSink(env(), object);
    SetGlobal("sink", object);
    // The source: a script-driven stream that records its handler calls;
    // the sink's own reads reach `sinkReads`.
    RunChecked(
        "var calls = [];"
        "var source = new js.JSStream();"
        "source.onreadstart = () => { calls.push('start'); return 0; };"
        "source.onreadstop = () => { calls.push('stop'); return 0; };"
        "source.onread = () => calls.push('source read ' + sw.streamBaseState[0]);"
        "var sinkReads = []; sink.onread = () => sinkReads.push(sw.streamBaseState[0]);"
        "var bridge = new bridges.StreamBridge(source, sink);"
        "var events = [];"
        "bridge.oncomplete = () => events.push('complete');"
        "bridge.onunpipe = (status) => events.push('unpipe ' + status);");
  }

  AsyncSink* sink() { return sink_; }
  StreamBridge* bridge() {
    return BindingObject::Unwrap<StreamBridge>(RunChecked("bridge").As<engine::Object>());
  }

 private:
  AsyncSink* sink_ = nullptr;
};

TEST_F(StreamBridgeTest, AnAsynchronousSinkSeesOneWriteAtATimeAndTheBytesInOrder) {
  // Unpipe before start does nothing: the bridge is still closed.
  RunChecked("bridge.unpipe();");
  RunImmediates();
  EXPECT_EQ(Text("events.join() + ';' + bridge.isClosed()"), ";true");
  RunChecked("bridge.start();");
  EXPECT_EQ(Text("calls.join()"), "start");
  RunChecked("source.readBuffer(bytes('abc'));");
  EXPECT_EQ(Number("bridge.pendingWrites()"), 1);
  EXPECT_EQ(Text("calls.join()"), "start,stop");
  sink()->CompleteWrite();
  EXPECT_EQ(Number("bridge.pendingWrites()"), 0);
  EXPECT_EQ(Text("calls.join()"), "start,stop,start");
  RunChecked("source.readBuffer(bytes('defg')); source.readBuffer(new Uint8Array(0));");
  sink()->CompleteWrite();
  EXPECT_EQ(sink()->written, "abcdefg");
  EXPECT_EQ(sink()->most_pending, 1u);
  // The sink's own reads still reach its listener under the bridge's.
  sink()->ReportRead(UV_ECONNRESET, uv_buf_init(nullptr, 0));
  EXPECT_EQ(Text("sinkReads.join()"), std::to_string(UV_ECONNRESET));
  EXPECT_EQ(Number("source.bytesRead"), 7);
}

TEST_F(StreamBridgeTest, EndWithAWritePendingShutsTheSinkDownAfterIt) {
  RunChecked("bridge.start(); source.readBuffer(bytes('xyz')); source.emitEOF();");
  // The source's own listener learned of the end; the sink is not shut yet.
  EXPECT_EQ(Text("calls.join()"), "start,stop,stop,source read " + std::to_string(UV_EOF));
  EXPECT_TRUE(sink()->shutdowns.empty());
  sink()->CompleteWrite();
  EXPECT_EQ(sink()->log, (std::vector<std::string>{"wrote 3", "shutdown"}));
  RunImmediates();
  EXPECT_EQ(Text("events.join() + ';' + bridge.isClosed() + ';' + bridge.source"),
            "unpipe 0;true;null");
  EXPECT_EQ(Number("source.bytesRead"), 3);
  sink()->shutdowns.front()->Done(0);
}

TEST_F(StreamBridgeTest, UnpipeWithAWritePendingCompletesAfterThatWrite) {
  RunChecked("bridge.start(); source.readBuffer(bytes('12345')); bridge.unpipe();");
  EXPECT_EQ(Number("bridge.pendingWrites()"), 1);
  RunImmediates();
  EXPECT_EQ(Text("events.join()"), "unpipe 0");
  // The sink's listener stays to count the write, then leaves.
  EXPECT_NE(sink()->head_listener(), nullptr);
  sink()->CompleteWrite();
  EXPECT_EQ(Text("events.join()"), "unpipe 0,complete");
  EXPECT_EQ(sink()->written, "12345");
  EXPECT_TRUE(sink()->shutdowns.empty());
}

TEST_F(StreamBridgeTest, AFailedWriteEndsTheBridgeAndReachesScript) {
  RunChecked("bridge.start(); source.readBuffer(bytes('ab'));");
  sink()->CompleteWrite(UV_EPIPE);
  RunImmediates();
  EXPECT_EQ(Text("events.join() + ';' + bridge.isClosed()"),
            "unpipe " + std::to_string(UV_EPIPE) + ";true");
}

TEST_F(StreamBridgeTest, ADestroyedSourceIsABrokenPipe) {
  RunChecked("bridge.start();");
  StreamApi* source = StreamApi::FromObject(RunChecked("source").As<engine::Object>());
  // The source goes as if collected: the bridge reads EPIPE and shuts the
  // sink down, and never calls the destroyed source again.
  delete static_cast<AsyncResourceWrap*>(source->GetAsyncWrap());
  EXPECT_EQ(sink()->log, (std::vector<std::string>{"shutdown"}));
  RunImmediates();
  EXPECT_EQ(Text("events.join()"), "unpipe " + std::to_string(UV_EPIPE));
  sink()->shutdowns.front()->Done(0);
}

TEST_F(StreamBridgeTest, ASinkGoneBeforeTheEndIsABrokenPipeNotASuccess) {
  RunChecked("bridge.start(); source.readBuffer(bytes('abc'));");
  delete static_cast<AsyncResourceWrap*>(sink());
  RunImmediates();
  EXPECT_EQ(Text("events.join() + ';' + bridge.pendingWrites()"),
            "unpipe " + std::to_string(UV_EPIPE) + ";0");
}

TEST_F(StreamBridgeTest, ASourceThatRefusesToReadEndsTheBridge) {
  RunChecked("source.onreadstart = () => -9;");
  RunChecked("bridge.start();");
  EXPECT_EQ(sink()->log, (std::vector<std::string>{"shutdown"}));
  RunImmediates();
  EXPECT_EQ(Text("events.join()"), "unpipe -9");
  sink()->shutdowns.front()->Done(0);
}

// A listener with buffers of 4 bytes, recording the reads.
class SmallBuffers final : public StreamSink {
 public:
  uv_buf_t OnStreamAlloc(size_t) override { return uv_buf_init(area_, sizeof(area_)); }
  void OnStreamRead(ssize_t nread, const uv_buf_t& buf) override {
    reads.push_back(nread > 0 ? std::string(buf.base, static_cast<size_t>(nread))
                              : std::to_string(nread));
  }
  std::vector<std::string> reads;

 private:
  char area_[4];
};

TEST_F(StreamBridgeTest, FedBytesArriveInOrderInTheListenersBuffers) {
  RunChecked("bridge = null;");
  RunChecked("var s = new js.JSStream();");
  StreamApi* stream = StreamApi::FromObject(RunChecked("s").As<engine::Object>());
  SmallBuffers listener;
  stream->PushListener(&listener);
  RunChecked("s.readBuffer(bytes('0123456789')); s.readBuffer(new Uint8Array(0));"
             "s.emitEOF();");
  EXPECT_EQ(listener.reads,
            (std::vector<std::string>{"0123", "4567", "89", std::to_string(UV_EOF)}));
  EXPECT_EQ(stream->bytes_read(), 10u);
  stream->RemoveListener(&listener);
}

TEST_F(StreamBridgeTest, HandlersAnswerForTheStream) {
  RunChecked(
      "var s = new js.JSStream(); var uncaught = [];"
      "s.onreadstart = () => { throw new Error('boom'); };"
      "s.onreadstop = 'not a function';"
      "s.isclosing = () => { throw new Error('closing?'); };"
      "s.onwrite = (req, buffers) => { s.last = [req, buffers]; return 0; };"
      "s.onshutdown = (req) => { s.finishShutdown(req, 0); return 0; };");
  env()
      ->process_object()
      ->Set(context(), env()->isolate_data()->fatal_exception_string(),
            Fn("(function (error) { uncaught.push(error.message); return true; })"))
      .Check();
  StreamApi* stream = StreamApi::FromObject(RunChecked("s").As<engine::Object>());
  // A throwing handler is an uncaught exception; the caller only sees the
  // code (or "closing").
  EXPECT_EQ(stream->ReadStart(), UV_EPROTO);
  EXPECT_TRUE(stream->IsClosing());
  EXPECT_EQ(Text("uncaught.join()"), "boom,closing?");
  EXPECT_EQ(stream->ReadStop(), 0);
  // Writes reach script as copies, and finish when script says so.
  RunChecked(
      "var done = []; var req = new sw.WriteWrap(); req.oncomplete = (st) => done.push(st);"
      "s.writeUtf8String(req, 'hi');"
      "s.finishWrite(s.last[0], -5);");
  EXPECT_EQ(Text("String.fromCharCode(...s.last[1][0]) + ' ' + done.join()"), "hi -5");
  RunChecked(
      "var shut = new sw.ShutdownWrap(); shut.oncomplete = (st) => done.push('shut ' + st);"
      "s.shutdown(shut);");
  EXPECT_EQ(Text("done.join()"), "-5,shut 0");
}

}  // namespace
}  // namespace fesk
