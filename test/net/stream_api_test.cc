// The stream layer and the script methods every stream gets, over a stream
// of the test's own: it takes a set number of bytes synchronously, keeps
// the rest as pending requests that the test completes, and lets the test
// report reads as libuv would.
#include "net/stream_api.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/binding_methods.h"
#include "core/buffer_allocator.h"
#include "core/env_test.h"
#include "core/environment.h"

namespace fesk {
namespace {

#if defined(__SANITIZE_ADDRESS__)
// Script calls on a fake stream go through the shared stream layer, and the tests look at both
// ends: what FakeStream received and what script was told. A write is first offered to DoTryWrite;
// the rest goes to DoWrite and waits until the test calls CompleteWrite. Reads run the other way:
// the test asks ReportAlloc for memory, fills it and hands it to ReportRead, which calls the
// listener on top. The `state` array carries results to script: read length, read offset, bytes
// written and whether the write is still pending.
constexpr bool kReallocMovesBlocks = true;
#else
// The long-read test compares block addresses only when this is false.
constexpr bool kReallocMovesBlocks = false;
#endif

// Joins the two bases a stream needs: the wrapper tied to a script object and the stream
// interface. No socket is behind it, so PROVIDER_TCP is only a label, and the public fields let a
// test set limits and errors and see what arrived.
class FakeStream final : public AsyncResourceWrap, public StreamApi {
 public:
  FakeStream(Environment* env, engine::Local<engine::Object> object)
      : AsyncResourceWrap(env, object, PROVIDER_TCP), StreamApi(env) {}

  int ReadStart() override { return reading = true, 0; }
  int ReadStop() override { return reading = false, 0; }
  // The request is only stored; it stays open until the test calls Done on it.
  int DoShutdown(ShutdownReq* req) override {
    shutdowns.push_back(req);
    return 0;
  }
  // Takes up to try_limit bytes and moves the caller's pointer and count past them, so that what
  // remains describes exactly the unsent part. With a limit of 3, "hello world" leaves one buffer,
  // moved on by 3 and 8 bytes long. The limit is used up by the call and is not refilled.
  int DoTryWrite(uv_buf_t** bufs, size_t* count) override {
    while (*count > 0 && try_limit > 0) {
      uv_buf_t* buf = *bufs;
      size_t n = std::min<size_t>(buf->len, try_limit);
      written.append(buf->base, n);
      try_limit -= n;
      // A buffer taken only in part stays first in the list with its start moved, so the count
      // must not drop.
      if (n < buf->len) {
        buf->base += n;
        buf->len -= n;
        break;
      }
      ++*bufs;
      --*count;
    }
    return 0;
  }
  int DoWrite(WriteReq* req, uv_buf_t* bufs, size_t count, uv_stream_t*) override {
    // A failing write must return before the request is stored, or a later CompleteWrite would
    // finish a request that the caller has already given up.
    if (write_error != 0) return write_error;
    // The array of buffers is copied, but not the bytes it points to. Those must stay valid until
    // the write completes, which is what the collection tests rely on.
    writes.push_back({req, std::vector<uv_buf_t>(bufs, bufs + count)});
    return 0;
  }
  const char* Error() const override { return error.empty() ? nullptr : error.c_str(); }
  void ClearError() override { error.clear(); }
  bool IsAlive() const override { return alive; }
  bool IsClosing() const override { return false; }
  int GetFD() const override { return 42; }
  AsyncResourceWrap* GetAsyncWrap() override { return this; }
  void MemoryInfo(MemoryGraph*) const override {}
  const char* MemoryInfoName() const override { return "FakeStream"; }
  size_t SelfSize() const override { return sizeof(*this); }

  // Completes the oldest pending write, reading its bytes only now.
  void CompleteWrite(int status = 0) {
    // There must be a pending write. It is taken off the list before Done runs, so a callback that
    // writes again finds the list in order.
    Pending pending = writes.front();
    writes.erase(writes.begin());
    // The bytes are read even when the status is an error, so a test can check that they survived
    // in that case too.
    for (const uv_buf_t& buf : pending.bufs) written.append(buf.base, buf.len);
    pending.req->Done(status);
  }

  struct Pending {
    WriteReq* req;
    std::vector<uv_buf_t> bufs;
  };
  // By default everything goes out at once; 0 makes the stream refuse all synchronous writing.
  size_t try_limit = SIZE_MAX;
  int write_error = 0;
  bool reading = false;
  bool alive = true;
  std::string error;
  std::string written;
  std::vector<Pending> writes;
  std::vector<ShutdownReq*> shutdowns;
};

class StreamApiTest : public EnvTest {
 protected:
  void SetUp() override {
    static BufferAllocator* allocator = new BufferAllocator();
    buffer_allocator_ = allocator;
    EnvTest::SetUp();
    engine::Local<engine::FunctionTemplate> stream_class =
        NewClassTemplate(env(), "FakeStream", AsyncResourceWrap::ClassTemplate(env()));
    // The field counts must be set before an instance is made, because an object gets its internal
    // fields when it is created.
    stream_class->InstanceTemplate()->SetInternalFieldCount(StreamApi::kInternalFieldCount);
    StreamApi::AddMethods(env(), stream_class);
    // One request class serves both writes and shutdowns, so script needs a single constructor.
    engine::Local<engine::FunctionTemplate> req_class = NewClassTemplate(env(), "Req");
    req_class->SetCallHandler(StreamReq::JsConstructor);
    req_class->InstanceTemplate()->SetInternalFieldCount(StreamReq::kInternalFieldCount);
    env()->set_write_req_template(req_class);
    env()->set_shutdown_req_template(req_class);
    SetGlobal("Req", req_class->GetFunction(context()).ToLocalChecked());
    engine::Local<engine::Object> object =
        stream_class->InstanceTemplate()->NewInstance(context()).ToLocalChecked();
    stream_ = new FakeStream(env(), object);
    SetGlobal("stream", object);
    SetGlobal("state", env()->stream_state().GetView());
    // `req` makes requests that record their completion arguments in `done`. The onread handler
    // copies the bytes to a string at once, using the offset in state[1], since a buffer may hold
    // more than this one read.
    RunChecked(
        "var done = [];"
        "var req = () => { const r = new Req(); r.oncomplete = (...a) => done.push(a); return r; };"
        "var reads = [];"
        "stream.onread = function (buffer) {"
        "  reads.push([this === stream, state[0], state[1], buffer &&"
        "      String.fromCharCode(...new Uint8Array(buffer, state[1], state[0]))]); };");
  }

  FakeStream* stream() { return stream_; }
  // Gives the size of the last write and whether it is pending: "6 0" is six bytes already out,
  // "11 1" is eleven with some still queued.
  std::string State() { return Text("`${state[2]} ${state[3]}`"); }

 private:
  FakeStream* stream_ = nullptr;
};

TEST_F(StreamApiTest, AWriteThatGoesOutAtOnceMakesNoRequest) {
  const char* writes[] = {
      "stream.writeUtf8String(r, 'h\\u00e9llo')",
      "stream.writeLatin1String(r, 'h\\u00e9llo')",
      "stream.writeBuffer(r, new Uint8Array([104, 105]))",
      "stream.writeBuffer(r, new Uint8Array(1000).fill(97))",
      "stream.writev(r, [new Uint8Array([1]), new Uint8Array([2]), new Uint8Array(600)], true)",
  };
  // The accented letter takes two bytes in UTF-8 and one in Latin-1, hence 6 and 5. The vector
  // adds up to 1 + 1 + 600 = 602.
  const char* states[] = {"6 0", "5 0", "2 0", "1000 0", "602 0"};
  size_t total = 0;
  for (size_t i = 0; i < std::size(writes); ++i) {
    SCOPED_TRACE(writes[i]);
    RunChecked("var r = req()");
    EXPECT_EQ(Number((std::string("(") + writes[i] + ")").c_str()), 0);
    EXPECT_EQ(State(), states[i]);
    // No native request may be tied to the script object when the write finished at once.
    EXPECT_EQ(StreamReq::FromObject(RunChecked("r").As<engine::Object>()), nullptr);
    // stoul stops at the space, so only the byte count is added.
    total += std::stoul(states[i]);
  }
  EXPECT_TRUE(stream()->writes.empty());
  EXPECT_EQ(stream()->written.size(), total);
  EXPECT_EQ(stream()->written.substr(0, 6), "h\xc3\xa9llo");
  EXPECT_EQ(Number("stream.bytesWritten"), total);
  EXPECT_EQ(Text("done.length"), "0");
}

TEST_F(StreamApiTest, OnlyWhatTheTryLeavesIsQueuedAndItsBytesSurviveCollections) {
  // Every kind of transient bytes: a string on the stack, a small script
  // buffer (whose bytes may move), the strings of a vector.
  const char* writes[] = {
      "stream.writeUtf8String(r, 'hello world')",
      "stream.writeBuffer(r, new Uint8Array([...'small view'].map((c) => c.charCodeAt(0))))",
      "stream.writev(r, ['ab', 'latin1', new Uint8Array([99, 100]), null, '6566', 'hex'])",
  };
  // The vector pairs each chunk with its encoding: "ab" as Latin-1, then the bytes 99 and 100 as
  // "cd" with an unused null, then hex 6566 as "ef".
  const char* expected[] = {"hello world", "small view", "abcdef"};
  for (size_t i = 0; i < std::size(writes); ++i) {
    SCOPED_TRACE(writes[i]);
    stream()->written.clear();
    // The limit was used up by the previous round, so it is set again each time.
    stream()->try_limit = 3;
    RunChecked("var r = req(); done = []");
    EXPECT_EQ(Number((std::string("(") + writes[i] + ")").c_str()), 0);
    // The reported size is that of the whole write, not just the part left in the queue.
    EXPECT_EQ(State(), std::to_string(strlen(expected[i])) + " 1");
    ASSERT_EQ(stream()->writes.size(), 1u);
    EXPECT_EQ(stream()->written, std::string(expected[i], 3));
    // Script lets go of the request and allocates many small arrays before the collection, so
    // bytes still held only in script memory would be likely to be freed or overwritten.
    RunChecked("r = null; for (let i = 0; i < 2000; i++) new Uint8Array(64);");
    FullGC();
    stream()->CompleteWrite();
    EXPECT_EQ(stream()->written, expected[i]);
    EXPECT_EQ(Text("done.map(([s, t, e]) => `${s} ${t === stream} ${e}`).join()"),
              "0 true undefined");
  }
  // The counter covers all three writes, including the parts that went out late.
  EXPECT_EQ(Number("stream.bytesWritten"), 11 + 10 + 6);
}

TEST_F(StreamApiTest, AStreamWithoutASynchronousPathQueuesEverythingAndLongVectorsFit) {
  stream()->try_limit = 0;
  // The caller keeps the views alive until the write completes.
  RunChecked("var r = req(); r.chunks = Array.from({length: 20}, (_, i) =>"
             "  new Uint8Array(i < 10 ? 1 : 513).fill(65 + i))");
  EXPECT_EQ(Number("stream.writev(r, r.chunks, true)"), 0);
  // Ten chunks of 1 byte and ten of 513 make 10 + 5130 = 5140.
  EXPECT_EQ(State(), "5140 1");
  ASSERT_EQ(stream()->writes.size(), 1u);
  EXPECT_EQ(stream()->writes[0].bufs.size(), 20u);
  FullGC();
  stream()->CompleteWrite(UV_ECONNRESET);
  EXPECT_EQ(stream()->written.size(), 5140u);
  // The ten single bytes are A to J, and K is the first byte of the first long chunk, so the order
  // was kept.
  EXPECT_EQ(stream()->written.substr(0, 11), "ABCDEFGHIJK");
  EXPECT_EQ(Text("done[0][0]"), std::to_string(UV_ECONNRESET));
  // Strings that encode to nothing need no store.
  EXPECT_EQ(Number("stream.writev(req(), ['', 'utf8', '', 'hex'])"), 0);
}

TEST_F(StreamApiTest, FailuresAndRefusedArguments) {
  stream()->try_limit = 0;
  stream()->write_error = UV_EPIPE;
  stream()->error = "the peer went away";
  RunChecked("var r = req()");
  EXPECT_EQ(Number("stream.writeUtf8String(r, 'x')"), UV_EPIPE);
  // The stream's own message is copied to the request object as `error`.
  EXPECT_EQ(Text("r.error"), "the peer went away");
  // The size is recorded even though the write failed, but it is not marked as pending.
  EXPECT_EQ(State(), "1 0");
  EXPECT_EQ(StreamReq::FromObject(RunChecked("r").As<engine::Object>()), nullptr);

  {
    // The first refused argument is caught natively, to see that the call gives no value; the
    // second is caught in script, to read the name and code of the error.
    engine::TryCatch try_catch(isolate());
    EXPECT_TRUE(Run("stream.writeBuffer(req(), [1, 2])").IsEmpty());
  }
  EXPECT_EQ(Text("(() => { try { stream.writeBuffer(req(), 'x') } catch (e) {"
                 " return `${e.name} ${e.code}` } })()"),
            "TypeError ERR_INVALID_ARG_TYPE");

  EXPECT_EQ(Number("stream.fd"), 42);
  // From here on fd, writes and readStart all answer UV_EINVAL, while the two properties checked
  // last can still be read.
  stream()->alive = false;
  EXPECT_EQ(Number("stream.fd"), UV_EINVAL);
  EXPECT_EQ(Number("stream.writeUtf8String(req(), 'x')"), UV_EINVAL);
  EXPECT_EQ(Number("stream.readStart()"), UV_EINVAL);
  EXPECT_EQ(Text("[stream.isStreamBase, typeof stream.externalStream].join()"), "true,object");
}

TEST_F(StreamApiTest, ShutdownReportsToTheRequestObject) {
  RunChecked("var r = req(); r.oncomplete = function (...a) { done.push([this === r, ...a]) }");
  EXPECT_EQ(Number("stream.shutdown(r)"), 0);
  ASSERT_EQ(stream()->shutdowns.size(), 1u);
  stream()->shutdowns[0]->Done(0);
  EXPECT_EQ(Text("done.map((a) => `${a[0]} ${a[1]} ${a[2] === stream}`).join()"), "true 0 true");
  // Once done, the native request must be detached from the script object.
  EXPECT_EQ(StreamReq::FromObject(RunChecked("r").As<engine::Object>()), nullptr);
}

// A short read is copied into the read pool and its read store serves the
// next read; a long one reaches script in the memory it was read into.
TEST_F(StreamApiTest, LongReadsReachScriptWithoutACopyShortOnesFreeTheirStore) {
  EXPECT_EQ(Number("stream.readStart()"), 0);
  EXPECT_TRUE(stream()->reading);
  uv_buf_t buf = stream()->ReportAlloc(65536);
  ASSERT_NE(buf.base, nullptr);
  memcpy(buf.base, "abc", 3);
  stream()->ReportRead(3, buf);
  EXPECT_EQ(Text("reads[0].join()"), "true,3,0,abc");
  RunChecked("var last; stream.onread = (b) => { last = b }");
  struct Case {
    ssize_t length;
    // The limit lies between 4096, which is still copied, and 4097, which is not. The final 1
    // checks that copying still works after long reads.
    bool copied;
  } cases[] = {{5, true}, {4096, true}, {4097, false}, {65536, false}, {1, true}};
  for (const Case& c : cases) {
    buf = stream()->ReportAlloc(65536);
    ASSERT_NE(buf.base, nullptr);
    memset(buf.base, 'x', c.length);
    stream()->ReportRead(c.length, buf);
    engine::Local<engine::ArrayBuffer> delivered = RunChecked("last").As<engine::ArrayBuffer>();
    // The offset must be taken from the state, as a copied read can start anywhere in its shared
    // buffer.
    const auto offset = static_cast<size_t>(Number("state[1]"));
    if (c.copied) {
      // Copied reads share a pool buffer, each at its own offset.
      EXPECT_GE(delivered->ByteLength(), offset + c.length) << c.length;
    } else {
      EXPECT_EQ(offset, 0u);
      EXPECT_EQ(delivered->ByteLength(), static_cast<size_t>(c.length));
    }
    // Checking the last byte shows that the whole length arrived, not just the beginning.
    EXPECT_EQ(static_cast<const char*>(delivered->Data())[offset + c.length - 1], 'x');
    // A long read keeps its store, shrunk in place to its length. That needs
    // a plain allocator: the address checker's realloc always moves a block.
    if (c.copied || !kReallocMovesBlocks) {
      EXPECT_EQ(delivered->Data() != static_cast<void*>(buf.base), c.copied) << c.length;
    }
    if (c.copied) {
      // The next read goes into the store the copied one came from.
      EXPECT_EQ(stream()->ReportAlloc(65536).base, buf.base) << c.length;
      // A read of 0 bytes gives the store back unused, so the next round starts with nothing
      // outstanding.
      stream()->ReportRead(0, uv_buf_init(buf.base, 65536));
    }
  }

  RunChecked("stream.onread = function (b) { reads.push([state[0], b]) }; reads = []");
  buf = stream()->ReportAlloc(65536);
  stream()->ReportRead(0, buf);  // nothing is delivered
  stream()->ReportRead(UV_EOF, uv_buf_init(nullptr, 0));
  // The buffer is undefined at the end of the stream, and join() writes that as nothing, which
  // leaves the trailing space.
  EXPECT_EQ(Text("reads.map((r) => r.join(' ')).join()"), std::to_string(UV_EOF) + " ");
  // Only real data counts: the reads of 0 bytes and the end of the stream add nothing to the sum.
  EXPECT_EQ(Number("stream.bytesRead"), 3 + 5 + 4096 + 4097 + 65536 + 1);
}

TEST_F(StreamApiTest, UserBuffersTakeTheReadsAndTheCallbackMaySwitchThem) {
  // The handler returns `next` on the first read only. Returning undefined later keeps the buffer
  // in use.
  RunChecked(
      "var small = new Uint8Array(8), next = new Uint8Array(1024);"
      "stream.useUserBuffer(small);"
      "stream.onread = function (b) {"
      "  reads.push(`${state[0]} ${b} ${String.fromCharCode(...small.subarray(0, 4))}`);"
      "  return reads.length === 1 ? next : undefined; }");
  uv_buf_t buf = stream()->ReportAlloc(65536);
  // The offered length is that of the script's buffer and not the 65536 asked for.
  EXPECT_EQ(buf.len, 8u);
  FullGC();  // the small buffer's bytes may move; the reads still land in it
  memcpy(buf.base, "wxyz", 4);
  stream()->ReportRead(4, buf);
  buf = stream()->ReportAlloc(65536);
  // The buffer returned by the first callback is already in use for this read.
  EXPECT_EQ(buf.len, 1024u);
  memcpy(buf.base, "q", 1);
  stream()->ReportRead(1, buf);
  EXPECT_EQ(Number("next[0]"), 'q');
  stream()->ReportRead(UV_ECONNRESET, uv_buf_init(nullptr, 0));
  // The callback gets undefined instead of a buffer, because the data is already in memory the
  // script holds. `small` shows wxyz all three times, as the second read went into `next`.
  EXPECT_EQ(Text("reads.join()"), "4 undefined wxyz,1 undefined wxyz," +
                                      std::to_string(UV_ECONNRESET) + " undefined wxyz");
}

// Writes its name into a shared log, so one list shows both which listener was called and in what
// order. The log is borrowed and must outlive the sink.
class RecordingSink : public StreamSink {
 public:
  RecordingSink(std::string name, std::vector<std::string>* log) : name_(name), log_(log) {}
  uv_buf_t OnStreamAlloc(size_t) override { return uv_buf_init(nullptr, 0); }
  void OnStreamRead(ssize_t, const uv_buf_t&) override { log_->push_back(name_ + " read"); }
  void OnStreamDestroy() override { log_->push_back(name_ + " destroy"); }

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

TEST_F(StreamApiTest, ListenersStackAndAreToldOfTheStreamsEnd) {
  std::vector<std::string> log;
  RecordingSink a("a", &log), b("b", &log), c("c", &log);
  stream()->PushListener(&a);
  stream()->PushListener(&b);
  stream()->PushListener(&c);
  stream()->RemoveListener(&b);
  EXPECT_EQ(stream()->head_listener(), &c);
  // Removing the middle listener has to join its two neighbours, or the chain would lose `a`.
  EXPECT_EQ(c.previous(), &a);
  EXPECT_EQ(b.source(), nullptr);
  // Only the listener on top hears of a read, so the log gains "c read" and nothing from `a`.
  stream()->ReportRead(1, uv_buf_init(nullptr, 0));
  // Pushed again, `b` is now on top, with `c` and `a` below it.
  stream()->PushListener(&b);
  // Finished writes pass down the chain to the script's listener.
  stream()->try_limit = 0;
  RunChecked("stream.writeUtf8String(req(), 'x')");
  stream()->CompleteWrite();
  EXPECT_EQ(Text("done.length"), "1");
  delete static_cast<AsyncResourceWrap*>(stream());
  // The end of the stream is told from the top of the chain down: b, c, a.
  EXPECT_EQ(log, (std::vector<std::string>{"c read", "b destroy", "c destroy", "a destroy"}));
  // The sinks outlive the stream here, so their links must be cleared or they would point to freed
  // memory.
  EXPECT_EQ(a.source(), nullptr);
  EXPECT_EQ(c.previous(), nullptr);
}

}  // namespace
}  // namespace fesk
