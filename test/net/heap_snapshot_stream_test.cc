// A heap-snapshot stream read by a listener that offers small buffers: every
// byte of the document arrives, in several reads per engine chunk, then the
// end of the stream; the bytes-read counter is the document's length, and a
// second start produces nothing.
#include <gtest/gtest.h>

#include <string>

#include "core/env_test.h"
#include "net/heap_snapshot_stream.h"
#include "net/stream_api.h"

namespace fesk {
namespace {

class SmallBufferListener final : public StreamSink {
 public:
  uv_buf_t OnStreamAlloc(size_t suggested_size) override {
    EXPECT_GT(suggested_size, 0u);
    return uv_buf_init(buffer_, sizeof(buffer_));
  }
  void OnStreamRead(ssize_t nread, const uv_buf_t& buf) override {
    if (nread == UV_EOF) {
      ++ends;
      return;
    }
    ASSERT_GT(nread, 0);
    ASSERT_LE(static_cast<size_t>(nread), sizeof(buffer_));
    EXPECT_EQ(ends, 0);
    text.append(buf.base, static_cast<size_t>(nread));
    ++reads;
  }

  std::string text;
  int reads = 0;
  int ends = 0;

 private:
  char buffer_[1000];
};

class HeapSnapshotStreamTest : public EnvTest {};

TEST_F(HeapSnapshotStreamTest, SmallBuffersGetSeveralReadsPerChunk) {
  StrongRef stream_ref =
      CreateHeapSnapshotStream(env(), engine::HeapSnapshot::Take(isolate()));
  ASSERT_TRUE(stream_ref);
  StreamApi* stream = StreamApi::FromObject(stream_ref.get()->object());
  ASSERT_NE(stream, nullptr);
  SmallBufferListener listener;
  stream->PushListener(&listener);
  EXPECT_TRUE(stream->IsAlive());

  EXPECT_EQ(stream->ReadStart(), 0);
  EXPECT_EQ(listener.ends, 1);
  EXPECT_FALSE(stream->IsAlive());
  EXPECT_TRUE(stream->IsClosing());
  ASSERT_GT(listener.text.size(), 65536u);
  EXPECT_EQ(listener.text.compare(0, 13, "{\"snapshot\":{"), 0);
  EXPECT_EQ(listener.text.substr(listener.text.size() - 2), "]}");
  // Chunks of 65,536 bytes into 1,000-byte buffers: 66 reads a chunk.
  const size_t size = listener.text.size();
  EXPECT_EQ(listener.reads, static_cast<int>(size / 65536 * 66 + (size % 65536 + 999) / 1000));
  EXPECT_EQ(stream->bytes_read(), listener.text.size());

  EXPECT_EQ(stream->ReadStart(), 0);
  EXPECT_EQ(listener.ends, 1);
  EXPECT_EQ(stream->bytes_read(), listener.text.size());
  stream->RemoveListener(&listener);
}

}  // namespace
}  // namespace fesk
