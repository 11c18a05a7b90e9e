// Streaming WebAssembly compilation: WebAssembly.compileStreaming and
// instantiateStreaming hand the resolved source to the isolate's streaming
// callback, the test feeds the handle from C++ as a host would, and the
// engine settles the promise from a foreground task of the bridge.
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine_test.h"
#include "engine/test_bridge.h"

using namespace engine;

namespace {

// (module (func (export "add") (param i32 i32) (result i32)
//   local.get 0 local.get 1 i32.add))
const uint8_t kAdd[] = {
    0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00, 0x01, 0x07, 0x01, 0x60, 0x02, 0x7f,
    0x7f, 0x01, 0x7f, 0x03, 0x02, 0x01, 0x00, 0x07, 0x07, 0x01, 0x03, 0x61, 0x64, 0x64,
    0x00, 0x00, 0x0a, 0x09, 0x01, 0x07, 0x00, 0x20, 0x00, 0x20, 0x01, 0x6a, 0x0b,
};
// Where the code section starts: from there on the engine compiles on a
// helper thread that waits for the rest.
constexpr size_t kCodeSection = 30;

// What the callback does besides keeping the handle.
enum class Then { kKeep, kThrow, kFinishThenThrow, kDrop };
Then g_then = Then::kKeep;
std::vector<std::shared_ptr<WasmStreaming>> g_streams;
int g_calls = 0;

void StreamingCallback(const FunctionCallbackInfo<Value>& info) {
  Isolate* isolate = info.GetIsolate();
  ++g_calls;
  EXPECT_EQ(info.Length(), 1);
  std::shared_ptr<WasmStreaming> streaming = WasmStreaming::Unpack(isolate, info.Data());
  ASSERT_NE(streaming, nullptr);
  // Only the request's own data unpacks.
  EXPECT_EQ(WasmStreaming::Unpack(isolate, info[0]), nullptr);
  Local<Context> context = isolate->GetCurrentContext();
  Local<String> key = String::NewFromUtf8(isolate, "seenSource").ToLocalChecked();
  EXPECT_TRUE(context->Global()->Set(context, key, info[0]).FromMaybe(false));
  switch (g_then) {
    case Then::kKeep:
      g_streams.push_back(streaming);
      break;
    case Then::kThrow:
      g_streams.push_back(streaming);
      isolate->ThrowException(String::NewFromUtf8(isolate, "thrown").ToLocalChecked());
      break;
    case Then::kFinishThenThrow:
      streaming->OnBytesReceived(kAdd, sizeof(kAdd));
      streaming->Finish();
      isolate->ThrowException(String::NewFromUtf8(isolate, "late").ToLocalChecked());
      break;
    case Then::kDrop:
      break;
  }
}

class WasmStreamingTest : public BridgedEngineTest {
 protected:
  void SetUp() override {
    BridgedEngineTest::SetUp();
    if (IsSkipped()) return;
    g_then = Then::kKeep;
    g_calls = 0;
    g_streams.clear();
    isolate()->SetWasmStreamingCallback(StreamingCallback);
  }
  void TearDown() override {
    g_streams.clear();
    BridgedEngineTest::TearDown();
  }

 public:
  // For the cases of a table, which feed the stream from outside.
  using EngineTest::context;
  using EngineTest::FullGC;
  using EngineTest::isolate;
  using EngineTest::MinorGC;
  using EngineTest::Run;

  // Runs `call` (an expression giving a promise) and lets the engine reach
  // the callback; the outcome lands in `outcome`.
  void Start(const std::string& call) {
    std::string source = "globalThis.settled = false; (" + call +
                         ").then((v) => { globalThis.outcome = v; settled = true; },"
                         " (e) => { globalThis.outcome = e; settled = true; })";
    RunOk(source.c_str());
    isolate()->PerformMicrotaskCheckpoint();
  }

  // Plays the loop until the promise has settled.
  bool Settle() {
    TestBridge* bridge = Bridge();
    for (int turn = 0; turn < 100; ++turn) {
      isolate()->PerformMicrotaskCheckpoint();
      if (Eval("settled") == "true") return true;
      bridge->RunForeground(bridge->foreground_run + 1, std::chrono::seconds(20));
    }
    return false;
  }

  std::string Eval(const char* source) {
    Local<Value> value;
    return Run(source).ToLocal(&value) ? Utf8(value) : "<threw>";
  }

  WasmStreaming* Stream() { return g_streams.empty() ? nullptr : g_streams.back().get(); }
};

TEST_F(WasmStreamingTest, ChunkSizesDoNotChangeTheModule) {
  // Chunk lengths, 0 included, in order; the last one takes what is left.
  const std::vector<std::vector<size_t>> chunkings = {
      {sizeof(kAdd)},
      std::vector<size_t>(sizeof(kAdd), 1),
      {0, 3, 0, 0, 9, kCodeSection - 12, 0, 5, 0},
  };
  for (const auto& chunking : chunkings) {
    SCOPED_TRACE(chunking.size());
    Start("WebAssembly.compileStreaming(Promise.resolve(globalThis.response = {}))");
    ASSERT_EQ(g_calls, 1);
    g_calls = 0;
    // The callback saw the resolved source, not the promise.
    EXPECT_EQ(Eval("seenSource === response"), "true");
    Stream()->SetUrl("file:///add.wasm", 16);
    size_t offset = 0;
    for (size_t i = 0; i < chunking.size(); ++i) {
      size_t length = i + 1 == chunking.size() ? sizeof(kAdd) - offset : chunking[i];
      Stream()->OnBytesReceived(kAdd + offset, length);
      offset += length;
    }
    Stream()->Finish();
    ASSERT_TRUE(Settle());
    EXPECT_EQ(Eval("new WebAssembly.Instance(outcome).exports.add(2, 40)"), "42");
  }
  // Outside the callback nothing unpacks.
  EXPECT_EQ(WasmStreaming::Unpack(isolate(), Run("seenSource").ToLocalChecked()), nullptr);
}

TEST_F(WasmStreamingTest, InstantiateStreamingGivesModuleAndInstance) {
  Start("WebAssembly.instantiateStreaming({}, {})");
  Stream()->OnBytesReceived(kAdd, kCodeSection + 2);
  // The compiler task waits for the rest meanwhile.
  MinorGC();
  FullGC();
  Stream()->OnBytesReceived(kAdd + kCodeSection + 2, sizeof(kAdd) - kCodeSection - 2);
  Stream()->Finish();
  ASSERT_TRUE(Settle());
  EXPECT_EQ(Eval("outcome.module instanceof WebAssembly.Module && "
                 "outcome.instance.exports.add(40, 2)"),
            "42");
}

TEST_F(WasmStreamingTest, RejectionsCarryTheirCause) {
  struct Case {
    const char* name;
    void (*feed)(WasmStreamingTest* test);
    const char* check;  // true of `outcome`
  };
  const Case cases[] = {
      {"aborted with a reason, which survives collections",
       [](WasmStreamingTest* test) {
         Local<Value> reason = test->Run("globalThis.reason = new Error('stop')").ToLocalChecked();
         test->Stream()->OnBytesReceived(kAdd, 8);
         test->Stream()->Abort(reason);
         test->MinorGC();
         test->FullGC();
       },
       "outcome === reason"},
      {"aborted while the code section compiles",
       [](WasmStreamingTest* test) {
         test->Stream()->OnBytesReceived(kAdd, kCodeSection + 4);
         test->Stream()->Abort(test->Run("globalThis.reason = {}").ToLocalChecked());
       },
       "outcome === reason"},
      {"truncated in the code section",
       [](WasmStreamingTest* test) {
         test->Stream()->OnBytesReceived(kAdd, sizeof(kAdd) - 3);
         test->Stream()->Finish();
       },
       "outcome instanceof WebAssembly.CompileError"},
      {"truncated in the header",
       [](WasmStreamingTest* test) {
         test->Stream()->OnBytesReceived(kAdd, 5);
         test->Stream()->Finish();
       },
       "outcome instanceof WebAssembly.CompileError"},
      {"malformed before the code section",
       [](WasmStreamingTest* test) {
         uint8_t bad[sizeof(kAdd)];
         memcpy(bad, kAdd, sizeof(kAdd));
         bad[11] = 0x55;  // not the form of a function type
         test->Stream()->OnBytesReceived(bad, sizeof(bad));
         test->Stream()->Finish();
       },
       "outcome instanceof WebAssembly.CompileError"},
      {"the last handle went before the end",
       [](WasmStreamingTest* test) {
         test->Stream()->OnBytesReceived(kAdd, 3);
         g_streams.clear();
       },
       "outcome instanceof Error && /abandoned/.test(outcome.message)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start("WebAssembly.compileStreaming({})");
    ASSERT_NE(Stream(), nullptr);
    c.feed(this);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(Eval(c.check), "true") << Eval("String(outcome)");
  }
}

TEST_F(WasmStreamingTest, CallsAfterTheEndDoNothing) {
  Start("WebAssembly.compileStreaming({})");
  Stream()->OnBytesReceived(kAdd, sizeof(kAdd));
  Stream()->Finish();
  Stream()->OnBytesReceived(kAdd, 4);
  Stream()->Abort(Run("globalThis.reason = new Error('late')").ToLocalChecked());
  Stream()->Finish();
  ASSERT_TRUE(Settle());
  EXPECT_EQ(Eval("outcome instanceof WebAssembly.Module"), "true");
}

TEST_F(WasmStreamingTest, ACallbackThatThrowsEndsItsStream) {
  // Still open: the stream is aborted with what the callback threw.
  g_then = Then::kThrow;
  Start("WebAssembly.compileStreaming({})");
  ASSERT_TRUE(Settle());
  EXPECT_EQ(Eval("outcome"), "thrown");
  Stream()->OnBytesReceived(kAdd, sizeof(kAdd));
  Stream()->Finish();

  // Ended already: the stream's own end settles the promise.
  g_then = Then::kFinishThenThrow;
  Start("WebAssembly.compileStreaming({})");
  ASSERT_TRUE(Settle());
  EXPECT_EQ(Eval("outcome instanceof WebAssembly.Module"), "true");

  // A callback that keeps no handle abandons the stream.
  g_then = Then::kDrop;
  Start("WebAssembly.compileStreaming({})");
  ASSERT_TRUE(Settle());
  EXPECT_EQ(Eval("/abandoned/.test(outcome.message)"), "true");
}

TEST_F(WasmStreamingTest, RefusedBeforeTheCallback) {
  struct Case {
    const char* name;
    void (*prepare)(WasmStreamingTest* test);
    const char* call;
    const char* check;  // true of `outcome`
  };
  const Case cases[] = {
      {"a source that is not an object", nullptr,
       "WebAssembly.compileStreaming(Promise.resolve(42))", "outcome instanceof TypeError"},
      {"a rejected source", nullptr,
       "WebAssembly.compileStreaming(Promise.reject(globalThis.reason = {}))",
       "outcome === reason"},
      {"no callback",
       [](WasmStreamingTest* test) { test->isolate()->SetWasmStreamingCallback(nullptr); },
       "WebAssembly.compileStreaming({})",
       "outcome instanceof Error && !(outcome instanceof WebAssembly.CompileError)"},
      {"WebAssembly switched off in the context",
       [](WasmStreamingTest* test) {
         test->isolate()->SetWasmStreamingCallback(StreamingCallback);
         test->context()->AllowWasmCodeGeneration(false);
       },
       "WebAssembly.instantiateStreaming({})", "outcome instanceof WebAssembly.CompileError"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.prepare != nullptr) c.prepare(this);
    Start(c.call);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(g_calls, 0);
    EXPECT_EQ(Eval(c.check), "true") << Eval("String(outcome)");
  }
}

TEST_F(WasmStreamingTest, DisposingWithStreamsOpenDoesNotHang) {
  // One stream still in the module header, one whose code section holds a
  // helper thread waiting for bytes; TearDown disposes the isolate.
  Start("WebAssembly.compileStreaming({})");
  Stream()->OnBytesReceived(kAdd, 10);
  Start("WebAssembly.instantiateStreaming({})");
  Stream()->OnBytesReceived(kAdd, kCodeSection + 2);
  ASSERT_EQ(g_streams.size(), 2u);
  // The handles outlive the isolate; ending them then does nothing.
  std::vector<std::shared_ptr<WasmStreaming>> kept = g_streams;
  TearDown();
  kept[0]->Finish();
  kept[1]->OnBytesReceived(kAdd, 4);
  kept.clear();
  SetUp();
}

}  // namespace
