// The buffer creation helpers: copies, allocations, adopted memory, buffers
// over caller memory and their release callbacks, and the isolate forms
// without an environment.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "encoding/buffer_helpers.h"
#include "encoding/buffer_test.h"

namespace fesk {
namespace {

using BufferHelpersTest = BufferTest;

// Records what a release callback was given and where it ran. The object passes itself as the
// hint, so it must outlive the buffer's release; a count rather than a flag lets the tests catch a
// second release.
struct Release {
  int calls = 0;
  char* data = nullptr;
  void* hint = nullptr;
  std::thread::id thread;
  static void Callback(char* data, void* hint) {
    auto* self = static_cast<Release*>(hint);
    ++self->calls;
    self->data = data;
    self->hint = hint;
    self->thread = std::this_thread::get_id();
  }
};

// Covers the ways of making a buffer that own their bytes, including the empty forms with a null
// pointer.
TEST_F(BufferHelpersTest, CopiesAllocationsAndAdoptedMemory) {
  SetGlobal("empty", BufferCopyOf(env(), nullptr, 0).ToLocalChecked());
  EXPECT_EQ(Eval("empty.length + ':' + (Object.getPrototypeOf(empty) === proto)"), "0:true");
  SetGlobal("copy", BufferCopyOf(env(), "\x01\x02\x03", 3).ToLocalChecked());
  EXPECT_EQ(Eval("copy"), "1,2,3");

  // The flag is turned off first so that the check after the allocation can tell a reset from a
  // flag that was on all along.
  allocator()->set_zero_fill(false);
  EXPECT_EQ(BufferLength(BufferAllocate(env(), 100).ToLocalChecked()), 100u);
  EXPECT_TRUE(allocator()->zero_fill());

  // The buffer takes this block over, so the test does not free it.
  char* adopted = static_cast<char*>(malloc(2));
  memcpy(adopted, "\x07\x08", 2);
  SetGlobal("adopted", BufferAdoptMemory(env(), adopted, 2).ToLocalChecked());
  EXPECT_EQ(Eval("adopted"), "7,8");
  EXPECT_EQ(BufferLength(BufferAdoptMemory(env(), nullptr, 0).ToLocalChecked()), 0u);

  SetGlobal("decoded",
            BufferFromString(isolate(), RunChecked("'123'"), kHex).ToLocalChecked());
  EXPECT_EQ(Eval("decoded + ':' + (Object.getPrototypeOf(decoded) === proto)"), "18:true");

  engine::TryCatch try_catch(isolate());
  // The length is 2^32 + 1, one more than kMaxLength. With a null source, the length has to be
  // refused before any byte is copied.
  EXPECT_TRUE(BufferCopyOf(env(), nullptr, 0x100000001ull).IsEmpty());
  SetGlobal("failure", try_catch.Exception());
  EXPECT_EQ(Eval("failure.code"), "ERR_BUFFER_TOO_LARGE");
}

TEST_F(BufferHelpersTest, CallerMemoryIsReleasedOnceOnTheEnvironmentsThread) {
  static char bytes[4] = {1, 2, 3, 4};
  Release release;
  {
    // The inner scope drops the native handles and the last script line drops the global; while
    // either remained, the collection below could not free the buffer.
    engine::HandleScope scope(isolate());
    engine::Local<engine::Uint8Array> buffer =
        BufferOverMemoryForIsolate(isolate(), bytes, 4, Release::Callback, &release)
            .ToLocalChecked();
    SetGlobal("borrowed", buffer);
    EXPECT_EQ(Eval("borrowed"), "1,2,3,4");
    engine::Local<engine::Value> marker;
    ASSERT_TRUE(buffer->Buffer()
                    ->GetPrivate(context(), env()->isolate_data()->external_buffer_private_symbol())
                    .ToLocal(&marker));
    EXPECT_TRUE(marker->IsTrue());
    RunChecked("borrowed = undefined;");
  }
  // The engine may free the store on a helper thread a little later.
  for (int i = 0; i < 200 && release.calls == 0; ++i) {
    FullGC();
    // Collecting is not enough: the callback is handed to the environment's thread, so immediates
    // have to run as well. The loop gives up after 200 rounds, about a second of sleeping.
    RunImmediates();
    if (release.calls == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(release.calls, 1);
  EXPECT_EQ(release.data, bytes);
  EXPECT_EQ(release.hint, &release);
  EXPECT_EQ(release.thread, std::this_thread::get_id());
  // Another collection and another round of immediates would expose a second release.
  FullGC();
  RunImmediates();
  EXPECT_EQ(release.calls, 1);
}

TEST_F(BufferHelpersTest, TearDownDetachesLiveBuffersAndReleasesOnce) {
  static char bytes[4] = {1, 2, 3, 4};
  Release live, empty;
  // The global keeps this buffer reachable, so its release has to come from the teardown and not
  // from a collection.
  SetGlobal("live",
            BufferOverMemory(env(), bytes, 4, Release::Callback, &live).ToLocalChecked());
  engine::Local<engine::ArrayBuffer> kept =
      BufferOverMemory(env(), nullptr, 0, Release::Callback, &empty).ToLocalChecked();
  // A buffer without memory releases later, on the environment's thread.
  EXPECT_EQ(empty.calls, 0);
  RunImmediates();
  EXPECT_EQ(empty.calls, 1);
  EXPECT_TRUE(kept->WasDetached());

  // The handle is fetched while script can still run, to look at the buffer after the environment
  // has gone.
  engine::Local<engine::ArrayBuffer> buffer =
      RunChecked("live").As<engine::ArrayBuffer>();
  DestroyEnvironment();
  EXPECT_EQ(live.calls, 1);
  EXPECT_TRUE(buffer->WasDetached());
  EXPECT_EQ(empty.calls, 1);
}

// A bare context has no environment attached, so each isolate form must return empty with an
// exception pending.
TEST_F(BufferHelpersTest, IsolateFormsWithoutAnEnvironmentThrow) {
  engine::Local<engine::Context> bare = engine::Context::New(isolate());
  engine::Context::Scope scope(bare);
  engine::TryCatch try_catch(isolate());
  // Reads the pending error's code and clears it, so that each check sees the error of its own
  // call.
  auto code = [&] {
    engine::Local<engine::Value> error = try_catch.Exception();
    try_catch.Reset();
    engine::String::Utf8Value text(
        isolate(), error.As<engine::Object>()->Get(bare, Str("code")).ToLocalChecked());
    return std::string(*text);
  };
  EXPECT_TRUE(BufferCopyForIsolate(isolate(), "a", 1).IsEmpty());
  EXPECT_EQ(code(), "ERR_NO_ENVIRONMENT_FOR_BUFFER");
  EXPECT_TRUE(BufferAdoptMemoryForIsolate(isolate(), static_cast<char*>(malloc(4)), 4).IsEmpty());
  EXPECT_EQ(code(), "ERR_NO_ENVIRONMENT_FOR_BUFFER");
  static char bytes[1];
  Release release;
  EXPECT_TRUE(
      BufferOverMemoryForIsolate(isolate(), bytes, 1, Release::Callback, &release).IsEmpty());
  EXPECT_EQ(code(), "ERR_NO_ENVIRONMENT_FOR_BUFFER");
  // The callback has run even though no buffer was made, and without any immediates: the caller's
  // memory is handed back on failure too.
  EXPECT_EQ(release.calls, 1);
}

}  // namespace
}  // namespace fesk
