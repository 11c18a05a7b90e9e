// The compression binding's stream classes driven from script as the
// built-in module drives them: init, writes in small output chunks, flushes,
// params and reset, codec errors through onerror, writes on the thread pool,
// the memory the codecs report to the engine, and the constants.
#include <uv.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/thread_pool_job.h"
#include "encoding/brotli_codec.h"
#include "encoding/buffer_test.h"
#include "encoding/compression_stream.h"
#include "encoding/zlib_codec.h"
#include "process/constants.h"

namespace fesk {
namespace {

class CompressionTest : public BufferTest {
 protected:
  void SetUp() override {
    BufferTest::SetUp();
    SetGlobal("zb", LoadBinding("zlib"));
    RunChecked(kHelpers);
  }

  // What a snippet of statements gives: its completion value, as Eval
  // reports values.
  std::string Do(const std::string& statements) {
    std::string quoted = "'";
    for (char c : statements) {
      if (c == '\\' || c == '\'') quoted += '\\';
      quoted += c;
    }
    return Eval("(0, eval)(" + quoted + "')");
  }
  void DoAll(std::initializer_list<ScriptCase> cases) {
    for (const ScriptCase& c : cases) EXPECT_EQ(Do(c.snippet), c.result) << c.snippet;
  }

  static constexpr char kHelpers[] =
      "var text = 'the quick brown fox jumps over the lazy dog; '.repeat(40);"
      "var bytes = (s) => new Uint8Array(Array.from(s, (c) => c.charCodeAt(0)));"
      "var str = (a) => String.fromCharCode(...a);"
      // A handle with its errors collected as 'message|errno|code'.
      "function make(mode, o = {}) {"
      "  const h = new zb.Zlib(mode); h.res = o.res || new Uint32Array(2); h.errors = [];"
      "  h.done = 0; h.onerror = (m, n, c) => { h.errors.push(m + '|' + n + '|' + c);"
      "    if (o.closeOnError) h.close(); };"
      "  h.init(o.wb ?? 15, o.level ?? -1, o.mem ?? 8, o.strategy ?? 0, h.res,"
      "         () => { h.done++; }, o.dict);"
      "  return h;"
      "}"
      // Synchronous writes into `chunk`-byte outputs until one leaves room:
      // all output bytes, or the first error.
      "function pump(h, input, flush = 4, chunk = 64) {"
      "  const out = []; let off = 0, left = input ? input.length : 0;"
      "  for (;;) {"
      "    const buf = new Uint8Array(chunk);"
      "    h.writeSync(flush, input, off, left, buf, 0, chunk);"
      "    if (h.errors.length) return h.errors.join();"
      "    for (let i = 0; i < chunk - h.res[0]; i++) out.push(buf[i]);"
      "    off += left - h.res[1]; left = h.res[1];"
      "    if (h.res[0] !== 0) return out;"
      "  }"
      "}"
      // A Brotli handle; `params` maps keys to values (the rest default).
      "function makeB(cls, params = {}, o = {}) {"
      "  const h = new zb[cls](cls === 'BrotliEncoder' ? 9 : 8); h.res = new Uint32Array(2);"
      "  h.errors = []; h.onerror = (m, n, c) => h.errors.push(m + '|' + n + '|' + c);"
      "  const p = new Uint32Array(9).fill(0xFFFFFFFF);"
      "  for (const k in params) p[k] = params[k];"
      "  h.ok = h.init(p, h.res, () => {}); return h;"
      "}"
      "var bpack = (s, params) => pump(makeB('BrotliEncoder', params), bytes(s), 2);"
      "var bunpack = (packed, params) => {"
      "  const r = pump(makeB('BrotliDecoder', params), new Uint8Array(packed), 2);"
      "  return Array.isArray(r) ? str(r) : r; };"
      "var pack = (mode, s, o) => pump(make(mode, o), bytes(s), 4);"
      "var unpack = (mode, packed, o) => {"
      "  const r = pump(make(mode, o), new Uint8Array(packed)); return Array.isArray(r) ? str(r) : r; };";
};

TEST_F(CompressionTest, EveryFormatRoundTripsInSmallChunks) {
  DoAll({
      {"unpack(2, pack(1, text)) === text", "true"},
      {"unpack(4, pack(3, text)) === text", "true"},
      {"unpack(6, pack(5, text)) === text", "true"},
      {"unpack(7, pack(1, text)) === text", "true"},
      {"unpack(7, pack(3, text)) === text", "true"},
      // Headers: zlib 78 9c, gzip 1f 8b; raw has none.
      {"pack(1, text).slice(0, 2)", "120,156"},
      {"pack(3, text).slice(0, 2)", "31,139"},
      {"pack(1, '').length", "8"},
      // Window bits 0 takes the window from the header.
      {"unpack(2, pack(1, text), { wb: 0 }) === text", "true"},
      {"unpack(7, pack(3, text), { wb: 0 }) === text", "true"},
      // A dictionary: zlib-wrapped asks for it, raw takes it at set-up,
      // gzip compression ignores it.
      {"unpack(2, pack(1, text, { dict: bytes('lazy dog') }), { dict: bytes('lazy dog') }) === text",
       "true"},
      {"unpack(6, pack(5, text, { dict: bytes('fox') }), { dict: bytes('fox') }) === text", "true"},
      {"unpack(4, pack(3, text, { dict: bytes('fox') })) === text", "true"},
  });
}

TEST_F(CompressionTest, CorruptInputReachesOnerror) {
  DoAll({
      {"unpack(2, [1, 2, 3, 4])", "incorrect header check|-3|Z_DATA_ERROR"},
      {"unpack(4, bytes('not gzip at all'))", "incorrect header check|-3|Z_DATA_ERROR"},
      {"unpack(2, pack(1, text).slice(0, 20))", "unexpected end of file|-5|Z_BUF_ERROR"},
      {"unpack(4, pack(3, text).slice(0, 30))", "unexpected end of file|-5|Z_BUF_ERROR"},
      {"const p = pack(3, text); p[p.length - 5] ^= 1; unpack(4, p)",
       "incorrect data check|-3|Z_DATA_ERROR"},
      {"unpack(6, [0xff, 0xff, 0xff])", "invalid block type|-3|Z_DATA_ERROR"},
      {"unpack(2, pack(1, text, { dict: bytes('dog') }))", "Missing dictionary|2|Z_NEED_DICT"},
      {"unpack(2, pack(1, text, { dict: bytes('dog') }), { dict: bytes('cat') })",
       "Bad dictionary|2|Z_NEED_DICT"},
      // zlib refuses a window of 8 for gzip compression: the set-up fails
      // inside the first write and is reported there.
      {"pack(3, text, { wb: 8 })", "Zlib error|-2|Z_STREAM_ERROR"},
  });
  // An error handler that closes the stream closes it before writeSync
  // returns; the write-result array is not updated.
  EXPECT_EQ(Do("const h = make(2, { closeOnError: true }); h.res[0] = 77;"
                 "h.writeSync(4, bytes('xx'), 0, 2, new Uint8Array(8), 0, 8);"
                 "[h.errors.length, h.res[0]].join()"),
            "1,77");
}

TEST_F(CompressionTest, FlushKindsAndNullInput) {
  DoAll({
      // A sync flush ends on the empty stored block 00 00 ff ff.
      {"const h = make(1); pump(h, bytes(text), 2, 4096).slice(-4)", "0,0,255,255"},
      // Null input compresses nothing and still finishes the stream; the
      // offset and length arguments are not looked at.
      {"const h = make(1); const out = new Uint8Array(64);"
       "h.writeSync(4, null, 99, 99, out, 0, 64); [64 - h.res[0], h.res[1]].join()",
       "8,0"},
      // Z_BLOCK (5) and a full flush are taken; the pieces inflate together.
      {"const h = make(5); const a = pump(h, bytes(text.slice(0, 100)), 5);"
       "const b = pump(h, bytes(text.slice(100)), 3); const c = pump(h, null, 4);"
       "unpack(6, [...a, ...b, ...c]) === text",
       "true"},
      // Output space and unconsumed input after a write that filled its
      // output.
      {"const h = make(2); const p = pack(1, text); const out = new Uint8Array(10);"
       "h.writeSync(0, new Uint8Array(p), 0, p.length, out, 0, 10);"
       "[h.res[0], h.res[1] > 0, str(out)].join()",
       "0,true,the quick "},
  });
}

TEST_F(CompressionTest, DetectionAndGzipMembers) {
  DoAll({
      // Split after the first magic byte: the first write leaves the
      // decision to the second.
      {"const p = pack(3, text); const h = make(7);"
       "const a = pump(h, new Uint8Array(p.slice(0, 1)), 0);"
       "const b = pump(h, new Uint8Array(p.slice(1)), 4); str([...a, ...b]) === text",
       "true"},
      // Two members and then zero padding: both are read, the padding is
      // left as unconsumed input.
      {"const p = [...pack(3, 'one '), ...pack(3, 'two'), 0, 0, 0]; const h = make(7);"
       "const out = new Uint8Array(64); h.writeSync(4, new Uint8Array(p), 0, p.length, out, 0, 64);"
       "str(out.subarray(0, 64 - h.res[0])) + '/' + h.res[1]",
       "one two/3"},
      // Reset of a detecting stream detects anew: gzip, then zlib.
      {"const h = make(7); const a = pump(h, new Uint8Array(pack(3, 'gz')));"
       "h.reset(); const b = pump(h, new Uint8Array(pack(1, 'zl'))); str(a) + str(b)",
       "gzzl"},
  });
}

TEST_F(CompressionTest, ParamsAndReset) {
  DoAll({
      // Reset starts the same stream again.
      {"const h = make(1); const a = pump(h, bytes(text)); h.reset();"
       "String(pump(h, bytes(text))) === String(a)",
       "true"},
      // params before any data changes the level, for gzip too: level 0
      // stores the text uncompressed.
      {"const h = make(1, { level: 9 }); h.params(0, 0); pump(h, bytes(text)).length > text.length",
       "true"},
      {"const h = make(3, { level: 9 }); h.params(0, 0); pump(h, bytes(text)).length > text.length",
       "true"},
      // A raw inflater gets its dictionary again after reset.
      {"const p = pack(5, text, { dict: bytes('fox') }); const h = make(6, { dict: bytes('fox') });"
       "pump(h, new Uint8Array(p)); h.reset(); str(pump(h, new Uint8Array(p))) === text",
       "true"},
      // zlib refuses a strategy it does not know.
      {"const h = make(1); h.params(1, 99); h.errors.join()",
       "Failed to set parameters|-2|Z_STREAM_ERROR"},
  });
}

TEST_F(CompressionTest, ResultArrayWithAnOffsetGetsTheResults) {
  // The results go into the view, not to the start of its buffer.
  EXPECT_EQ(Do("const store = new Uint32Array(6); store.fill(9);"
                 "const h = make(1, { res: new Uint32Array(store.buffer, 8, 2) });"
                 "const out = new Uint8Array(100); h.writeSync(4, bytes('abc'), 0, 3, out, 0, 100);"
                 "store.join()"),
            "9,9,89,0,9,9");
}

using Stream = CodecStream<ZlibCodec>;

TEST_F(CompressionTest, PoolWritesCallBackOnTheLoop) {
  RunChecked(
      "var p = new Uint8Array(pack(1, text)); var h = make(2); var out = new Uint8Array(4096);"
      "h.write(4, p, 0, p.length, out, 0, 4096); h.close();");
  // The close waits for the write: nothing is called back yet, nothing closed.
  EXPECT_EQ(Eval("h.done"), "0");
  uv_run(loop(), UV_RUN_DEFAULT);
  EXPECT_EQ(Eval("[h.done, h.errors.length, str(out.subarray(0, 4096 - h.res[0])) === text].join()"),
            "1,0,true");
  // The deferred close happened right after the callback: the codec's memory
  // is all given back.
  auto* stream =
      BindingObject::Unwrap<Stream>(RunChecked("h").As<engine::Object>());
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->codec().mode(), 0);
  EXPECT_EQ(stream->memory()->reported, 0u);

  // A small output view (kept inside its object by the engine) gets the
  // bytes written on the pool; an error on the pool reaches onerror.
  RunChecked(
      "var g = make(2); var small = new Uint8Array(16);"
      "g.write(4, p, 0, p.length, small, 0, 16);"
      "var bad = make(2); bad.write(4, bytes('bad!'), 0, 4, new Uint8Array(8), 0, 8);");
  FullGC();
  uv_run(loop(), UV_RUN_DEFAULT);
  EXPECT_EQ(Eval("[g.done, str(small), bad.done, bad.errors.join()].join()"),
            "1,the quick brown ,0,incorrect header check|-3|Z_DATA_ERROR");
}

// Fills the pool so that a write stays queued.
class BlockingJob : public ThreadPoolJob {
 public:
  BlockingJob(Environment* env, std::mutex* mutex, std::condition_variable* cv, bool* open,
              std::atomic<int>* started)
      : ThreadPoolJob(env), mutex_(mutex), cv_(cv), open_(open), started_(started) {}
  void DoWork() override {
    ++*started_;
    std::unique_lock<std::mutex> lock(*mutex_);
    cv_->wait(lock, [this] { return *open_; });
  }
  void OnWorkDone(int) override {}

 private:
  std::mutex* mutex_;
  std::condition_variable* cv_;
  bool* open_;
  std::atomic<int>* started_;
};

TEST_F(CompressionTest, CancelledWriteClosesWithoutCallingScript) {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> started{0};
  std::vector<std::unique_ptr<BlockingJob>> jobs;
  const char* threads = getenv("UV_THREADPOOL_SIZE");
  const int pool_size = threads != nullptr ? atoi(threads) : 4;
  for (int i = 0; i < pool_size; ++i) {
    jobs.push_back(std::make_unique<BlockingJob>(env(), &mutex, &cv, &open, &started));
    jobs.back()->Schedule();
  }
  while (started.load() < pool_size) std::this_thread::yield();
  RunChecked("var h = make(1); h.write(4, bytes(text), 0, text.length, new Uint8Array(64), 0, 64);");
  auto* stream = BindingObject::Unwrap<Stream>(RunChecked("h").As<engine::Object>());
  EXPECT_TRUE(stream->Cancel());
  {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
  }
  cv.notify_all();
  uv_run(loop(), UV_RUN_DEFAULT);
  EXPECT_EQ(Eval("[h.done, h.errors.length].join()"), "0,0");
  EXPECT_EQ(stream->codec().mode(), 0);
}

TEST_F(CompressionTest, CodecMemoryIsReportedAndGivenBack) {
  RunChecked("var h = make(1, { level: 9, mem: 9 }); pump(h, bytes(text), 0);");
  auto* stream = BindingObject::Unwrap<Stream>(RunChecked("h").As<engine::Object>());
  ASSERT_NE(stream, nullptr);
  // deflate's window, hash tables and pending buffer: well over 256 KiB.
  EXPECT_GT(stream->memory()->reported, 256u * 1024);
  EXPECT_EQ(stream->memory()->unreported.load(), 0);
  RunChecked("h.close(); h.close(); h = null;");
  EXPECT_EQ(stream->memory()->reported, 0u);
  // Collecting the closed stream finds both counts at 0 (its destructor
  // checks them).
  FullGC();
  RunImmediates();
}

TEST_F(CompressionTest, BrotliStreams) {
  DoAll({
      {"bunpack(bpack(text)) === text", "true"},
      {"bunpack(bpack(text, { 1: 0, 2: 10 })) === text", "true"},
      {"makeB('BrotliEncoder').ok + '/' + makeB('BrotliDecoder', { 1: 1 }).ok", "true/true"},
      // The decoder knows keys 0 and 1 only: key 5 is refused, after key 1
      // was set, and init answers false once onerror has run.
      {"const h = makeB('BrotliDecoder', { 1: 1, 5: 1 }); h.ok + '/' + h.errors.join()",
       "false/Initialization failed|-1|ERR_BROTLI_PARAM_SET_FAILED"},
      // A finishing write that leaves the decoder wanting more.
      {"const p = bpack(text); bunpack(p.slice(0, p.length - 3))",
       "unexpected end of file|-5|Z_BUF_ERROR"},
      {"bunpack([0xff, 0xff, 0xff, 0xff])", "Decompression failed|-15|ERR_PADDING_2"},
      // The encoder's operation is the write's flush: 1 flushes what it has.
      {"const h = makeB('BrotliEncoder'); const a = pump(h, bytes('abc'), 1);"
       "const b = pump(h, null, 2); bunpack([...a, ...b])",
       "abc"},
  });
}

TEST_F(CompressionTest, BrotliResetKeepsSettingsAndForgetsErrors) {
  DoAll({
      // Quality 0 output again after reset, not the default quality's.
      {"const h = makeB('BrotliEncoder', { 1: 0 }); const a = String(pump(h, bytes(text), 2));"
       "h.reset(); const b = String(pump(h, bytes(text), 2));"
       "(a === b) + '/' + (a !== String(bpack(text)))",
       "true/true"},
      // A decoder that failed decodes the next stream after reset.
      {"const h = makeB('BrotliDecoder'); pump(h, new Uint8Array([0xff, 0xff]), 2);"
       "h.errors = []; h.reset(); str(pump(h, new Uint8Array(bpack('again')), 2))",
       "again"},
      // params does nothing for Brotli.
      {"const h = makeB('BrotliEncoder', { 1: 0 }); h.params(9, 9);"
       "String(pump(h, bytes(text), 2)) === String(bpack(text, { 1: 0 }))",
       "true"},
  });
  RunChecked("var e = makeB('BrotliEncoder'); pump(e, bytes(text), 2);");
  auto* stream = BindingObject::Unwrap<CodecStream<BrotliEncodeCodec>>(
      RunChecked("e").As<engine::Object>());
  ASSERT_NE(stream, nullptr);
  EXPECT_GT(stream->memory()->reported, 0u);
  RunChecked("e.close();");
  EXPECT_EQ(stream->memory()->reported, 0u);
}

TEST_F(CompressionTest, ConstantsMatchWhatTheStreamsReport) {
  engine::Local<engine::Object> constants = engine::Object::New(isolate());
  BuildConstantsObject(isolate(), constants);
  SetGlobal("constants", constants);
  DoAll({
      {"const z = constants.zlib; Object.keys(z).length", "107"},
      {"const z = constants.zlib; [z.Z_NO_FLUSH, z.Z_BLOCK, z.Z_OK, z.Z_NEED_DICT, z.Z_ERRNO,"
       " z.Z_VERSION_ERROR, z.Z_DEFAULT_COMPRESSION, z.DEFLATE, z.UNZIP, z.BROTLI_ENCODE,"
       " z.Z_MAX_WINDOWBITS, z.BROTLI_PARAM_QUALITY, z.BROTLI_DEFAULT_QUALITY,"
       " z.BROTLI_LARGE_MAX_WINDOW_BITS, z.BROTLI_PARAM_NDIRECT,"
       " z.BROTLI_DECODER_NEEDS_MORE_OUTPUT, z.BROTLI_DECODER_ERROR_FORMAT_PADDING_1,"
       " z.BROTLI_DECODER_ERROR_UNREACHABLE].join()",
       "0,5,0,2,-1,-6,-1,1,7,9,15,1,11,30,8,3,-14,-31"},
      // Names in order: flushes, return codes, ..., the decoder's errors last.
      {"const k = Object.keys(constants.zlib); [k[0], k[6], k[14], k[24], k[106]].join()",
       "Z_NO_FLUSH,Z_OK,Z_VERSION_ERROR,ZLIB_VERNUM,BROTLI_DECODER_ERROR_UNREACHABLE"},
      // The code a stream reports is the name of the constant of its errno.
      {"const [m, n, c] = unpack(2, [1, 2, 3, 4]).split('|'); constants.zlib[c] === Number(n)",
       "true"},
      {"const z = constants.zlib; delete z.Z_OK; z.Z_OK = 5; z.Z_OK", "0"},
      {"typeof zb.ZLIB_VERSION + zb.ZLIB_VERSION.length", "string6"},
  });
}

}  // namespace
}  // namespace fesk
