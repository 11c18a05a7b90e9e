// Open-file handles: the handle owns its descriptor until it is closed or
// released; a second close and a close after release are refused with EBADF
// (they used to be assertions a user call could reach); a handle collected
// while open closes its descriptor with a warning, and the deprecation
// notice only once per environment. As a stream, it reads within its budget
// from its position, pools its read requests, waits for a read in flight
// before it closes, and moves its descriptor in a transfer record.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "fs/fs_binding.h"
#include "fs/fs_file_handle.h"
#include "fs_test.h"

namespace fesk {
namespace {

using fs::FsBindingData;
using fs::FsFileHandle;
using fs::FsFileHandleTransfer;
using fs::kReadReqFreeListLimit;

class FsFileHandleTest : public FsTest {
 protected:
  void SetUp() override {
    FsTest::SetUp();
    WriteFile("f", "0123456789abcdef");
    RunChecked(
        "var openSync = () => fs.openAsHandle(tmp + '/f', 0, 0o666, undefined, {});"
        "var closeSync = (h) => { const c = ctx(); h.close(undefined, c);"
        "  return c.errno !== undefined ? c.syscall + ' ' + c.errno : 'closed'; };"
        "var settled = [];"
        "var note = (p) => p.then(() => settled.push('ok'),"
        "  (e) => settled.push(e.code + ' ' + e.syscall));");
  }

  void Settle() {
    RunLoop();
    context()->GetMicrotaskQueue()->PerformCheckpoint(isolate());
  }

  // Script gets `stream(position, length)`, a handle over a fresh descriptor
  // of "f" whose reads append "count:text" (or the error name) to `reads`.
  void UseStreams() {
    SetGlobal("sw", LoadBinding("stream_wrap"));
    const std::string uv_name =
        "var uvName = (n) => n === " + std::to_string(UV_EOF) + " ? 'EOF' : String(n);";
    RunChecked(uv_name.c_str());
    RunChecked(
        "var reads = [];"
        "var stream = (position, length) => {"
        "  const h = new fs.FsFileHandle(fs.open(tmp + '/f', 0, 0, undefined, {}),"
        "                                position, length);"
        "  h.onread = (buffer) => { const n = sw.streamBaseState[sw.kReadBytesOrError];"
        "    const at = sw.streamBaseState[sw.kArrayBufferOffset];"
        "    const bytes = n > 0 && (at < 0 ? buffer : new Uint8Array(buffer, at, n));"
        "    reads.push(n > 0 ? n + ':' + String.fromCharCode(...bytes)"
        "                     : uvName(n)); };"
        "  return h; };"
        "var sreq = () => { const r = new sw.ShutdownWrap();"
        "  r.oncomplete = (status) => reads.push('shutdown ' + status); return r; };");
  }

  FsFileHandle* HandleOf(const char* expression) {
    return BindingObject::Unwrap<FsFileHandle>(RunChecked(expression).As<engine::Object>());
  }
  FsBindingData* Data() { return FsBindingData::Get(env()); }

  static bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }
};

TEST_F(FsFileHandleTest, AHandleOwnsItsDescriptorUntilClosed) {
  RunChecked("var h = openSync(); var fd = h.descriptor();");
  const int fd = std::stoi(Eval("fd"));
  EXPECT_TRUE(IsOpen(fd));
  EXPECT_EQ(Eval("h instanceof fs.FsFileHandle"), "true");
  EXPECT_EQ(Eval("closeSync(h) + ';' + h.descriptor()"), "closed;-1");
  EXPECT_FALSE(IsOpen(fd));
  // A missing file leaves the error on the context and makes no handle.
  EXPECT_EQ(Eval("(() => { const c = ctx();"
                 "  const r = fs.openAsHandle(tmp + '/none', 0, 0, undefined, c);"
                 "  return r + ' ' + c.syscall + ' ' + (c.errno === " +
                 std::to_string(UV_ENOENT) + "); })()"),
            "undefined open true");
}

TEST_F(FsFileHandleTest, PromiseOpenAndCloseThenEveryLaterCloseIsRefused) {
  RunChecked(
      "var h; fs.openAsHandle(tmp + '/f', 0, 0, fs.promiseMarker).then((handle) => {"
      "  h = handle; note(h.close(fs.promiseMarker));"
      "  note(h.close(fs.promiseMarker)); });");
  Settle();
  EXPECT_EQ(Eval("settled.join() + ';' + h.descriptor() + ';' + closeSync(h)"),
            "EBADF close,ok;-1;close " + std::to_string(UV_EBADF));
}

TEST_F(FsFileHandleTest, ReleaseLeavesTheDescriptorOpenAndTheHandleClosed) {
  RunChecked("var h = openSync(); var fd = h.releaseDescriptor();");
  const int fd = std::stoi(Eval("fd"));
  EXPECT_TRUE(IsOpen(fd));
  EXPECT_EQ(Eval("h.descriptor() + ';' + h.releaseDescriptor()"), "-1;-1");
  RunChecked("note(h.close(fs.promiseMarker));");
  Settle();
  EXPECT_EQ(Eval("settled.join()"), "EBADF close");
  FullGC();
  EXPECT_TRUE(IsOpen(fd));
  close(fd);
}

TEST_F(FsFileHandleTest, HandlesCollectedWhileOpenAreClosedWithAWarningEach) {
  engine::Local<engine::Object> process = env()->process_object();
  RunChecked("var warnings = [];");
  process->Set(context(), Str("emit_warning"), Fn("(...a) => { warnings.push(a.join(' ')); }"))
      .Check();
  const uint64_t before = env()->resources().live_binding_objects();
  int fds[2];
  {
    engine::HandleScope scope(isolate());
    fds[0] = std::stoi(Eval("openSync().descriptor()"));
    fds[1] = std::stoi(Eval("openSync().descriptor()"));
  }
  EXPECT_TRUE(IsOpen(fds[0]) && IsOpen(fds[1]));
  FullGC();
  EXPECT_EQ(env()->resources().live_binding_objects(), before);
  EXPECT_FALSE(IsOpen(fds[0]) || IsOpen(fds[1]));
  RunImmediates();
  const std::string warnings = Eval("warnings.join('|')");
  for (int fd : fds) {
    EXPECT_NE(warnings.find("Closing file descriptor " + std::to_string(fd) +
                            " on garbage collection"),
              std::string::npos)
        << warnings;
  }
  EXPECT_EQ(Eval("warnings.filter((w) => w.includes('deprecated')).length"), "1") << warnings;
}

TEST_F(FsFileHandleTest, AFailedCloseOnCollectionSurfacesFromTheImmediateRunner) {
  RunChecked("var uncaught = [];");
  env()
      ->process_object()
      ->Set(context(), env()->isolate_data()->fatal_exception_string(),
            Fn("(function (e) { uncaught.push(e.code + ' ' + e.syscall + ' ' + e.message);"
               "  return true; })"))
      .Check();
  int fd;
  {
    engine::HandleScope scope(isolate());
    fd = std::stoi(Eval("openSync().descriptor()"));
  }
  // The descriptor goes behind the handle's back, so its own close fails.
  close(fd);
  FullGC();
  uv_run(loop(), UV_RUN_DEFAULT);  // the referenced immediate keeps it alive
  EXPECT_EQ(Eval("uncaught.join()"),
            "EBADF close EBADF: Closing file descriptor " +
                std::to_string(fd) + " on garbage collection failed, close");
}

TEST_F(FsFileHandleTest, StreamReadsKeepToTheBudgetAndThePosition) {
  UseStreams();
  // {position, length} -> what the reads deliver and where the position
  // ends; a position of -1 reads on from the descriptor's own position.
  struct Case {
    const char* make;
    const char* reads;
    int64_t position;
  };
  const Case cases[] = {
      {"stream(10, 5)", "5:abcde,EOF", 15},
      {"stream(0, 0)", "EOF", 0},
      {"stream(12)", "4:cdef,EOF", 16},
      {"((h) => { fs.read(h.fd, new Uint8Array(4), 0, 4, -1, undefined, {}); return h; })"
       "(stream())",
       "12:456789abcdef,EOF", -1},
  };
  for (const Case& c : cases) {
    RunChecked("reads = [];");
    RunChecked((std::string("var h = ") + c.make + "; h.readStart();").c_str());
    RunLoop();
    EXPECT_EQ(Eval("reads.join()"), c.reads) << c.make;
    FsFileHandle* handle = HandleOf("h");
    EXPECT_EQ(handle->read_position(), c.position) << c.make;
    // End of file waits for another readStart instead of reading again.
    EXPECT_FALSE(handle->read_in_flight()) << c.make;
    RunChecked("h.readStop(); closeSync(h);");
  }
  // A budget of 0 ends the stream at once, without a read request.
  const size_t pooled = Data()->free_read_reqs();
  RunChecked("reads = []; var z = stream(0, 0); z.readStart();");
  EXPECT_EQ(Eval("reads.join()"), "EOF");
  EXPECT_FALSE(HandleOf("z")->read_in_flight());
  EXPECT_EQ(Data()->free_read_reqs(), pooled);
  RunChecked("closeSync(z);");
}

TEST_F(FsFileHandleTest, FinishedReadRequestsArePooledUpToTheLimit) {
  UseStreams();
  RunChecked("var a = stream(); a.readStart();");
  RunLoop();
  EXPECT_EQ(Data()->free_read_reqs(), 1u);
  const uint64_t live = env()->resources().live_binding_objects();
  // The next handle's reads reuse the pooled request.
  RunChecked("var b = stream(); b.readStart();");
  RunLoop();
  EXPECT_EQ(Data()->free_read_reqs(), 1u);
  EXPECT_EQ(env()->resources().live_binding_objects(), live + 1);  // b itself
  // Many handles reading at once need as many requests; the pool keeps 100.
  RunChecked("var many = []; for (let i = 0; i < 120; i++) { many.push(stream()); }"
             "many.forEach((h) => h.readStart());");
  RunLoop();
  EXPECT_EQ(Data()->free_read_reqs(), kReadReqFreeListLimit);
  EXPECT_EQ(Eval("reads.filter((r) => r === 'EOF').length"), "122");
  RunChecked("[a, b, ...many].forEach((h) => closeSync(h));");
}

// Reads into whatever the listener gives; none at all makes the read fail
// with ENOBUFS before libuv is asked.
class NoBufferListener final : public StreamSink {
 public:
  uv_buf_t OnStreamAlloc(size_t) override { return uv_buf_init(nullptr, 0); }
  void OnStreamRead(ssize_t nread, const uv_buf_t&) override { results.push_back(nread); }
  std::vector<ssize_t> results;
};

TEST_F(FsFileHandleTest, AReadThatCannotStartReachesTheListenerAsAnError) {
  UseStreams();
  RunChecked("var h = stream();");
  FsFileHandle* handle = HandleOf("h");
  NoBufferListener listener;
  handle->PushListener(&listener);
  EXPECT_EQ(handle->ReadStart(), 0);
  EXPECT_EQ(listener.results, std::vector<ssize_t>{UV_ENOBUFS});
  EXPECT_FALSE(handle->read_in_flight());
  EXPECT_EQ(Data()->free_read_reqs(), 1u);
  handle->RemoveListener(&listener);
  // The handle still reads once a listener gives buffers.
  RunChecked("h.readStart();");
  RunLoop();
  EXPECT_EQ(Eval("reads.join()"), "16:0123456789abcdef,EOF");
  RunChecked("closeSync(h);");
}

TEST_F(FsFileHandleTest, ShutdownAndCloseWaitForTheReadInFlight) {
  UseStreams();
  // Shutdown while reading: the read in flight is delivered, then the end,
  // then the shutdown's completion; the descriptor is closed.
  RunChecked("var h = stream(); var fd = h.fd; h.readStart();"
             "var shut = h.shutdown(sreq());");
  const int fd = std::stoi(Eval("fd"));
  EXPECT_EQ(Eval("shut + ' ' + h.readStart()"), "0 " + std::to_string(UV_EOF));
  EXPECT_TRUE(IsOpen(fd));
  RunLoop();
  EXPECT_EQ(Eval("reads.join()"), "16:0123456789abcdef,EOF,shutdown 0");
  EXPECT_FALSE(IsOpen(fd));
  // A second shutdown is done at once, later, with nothing to close.
  RunChecked("reads = []; h.shutdown(sreq());");
  RunLoop();
  RunImmediates();
  EXPECT_EQ(Eval("reads.join()"), "");  // the handle is no longer alive

  // A close promise made while a read is in flight settles after it.
  RunChecked("reads = []; var g = stream(4, 2); g.readStart(); g.readStop();"
             "note(g.close(fs.promiseMarker));");
  Settle();
  EXPECT_EQ(Eval("reads.join() + ';' + settled.join() + ';' + g.descriptor()"), "2:45;ok;-1");
}

TEST_F(FsFileHandleTest, ATransferMovesTheDescriptorAndAnUnreceivedRecordClosesIt) {
  RunChecked("var h = openSync(); var fd = h.descriptor();");
  const int fd = std::stoi(Eval("fd"));
  FsFileHandle* handle = HandleOf("h");
  ASSERT_EQ(handle->GetTransferMode(), BindingObject::TransferMode::kTransferable);
  std::unique_ptr<TransferData> record = handle->TransferForMessage();
  EXPECT_EQ(Eval("h.descriptor()"), "-1");
  EXPECT_EQ(handle->GetTransferMode(), BindingObject::TransferMode::kUntransferable);
  EXPECT_TRUE(IsOpen(fd));
  {
    engine::HandleScope scope(isolate());
    auto* transfer = static_cast<FsFileHandleTransfer*>(record.get());
    StrongRef received = transfer->Deserialize(env(), context());
    ASSERT_TRUE(received);
    auto* moved = received.get_as<FsFileHandle>();
    EXPECT_EQ(moved->fd(), fd);
    EXPECT_EQ(transfer->fd(), -1);
    SetGlobal("moved", moved->object());
  }
  record.reset();
  EXPECT_TRUE(IsOpen(fd));  // the receiver owns it now
  EXPECT_EQ(Eval("closeSync(moved)"), "closed");

  // A record nobody received closes its descriptor, 0 included.
  const int saved = dup(0);
  {
    int spare = open(Path("f").c_str(), O_RDONLY);
    ASSERT_GE(spare, 0);
    close(0);
    ASSERT_EQ(dup2(spare, 0), 0);
    close(spare);
    FsFileHandleTransfer unreceived(0);
  }
  EXPECT_FALSE(IsOpen(0));
  ASSERT_EQ(dup2(saved, 0), 0);
  close(saved);
  // One whose close fails (no such descriptor) says so on standard error
  // and goes on.
  testing::internal::CaptureStderr();
  { FsFileHandleTransfer stale(1 << 24); }
  EXPECT_NE(testing::internal::GetCapturedStderr().find("closing file descriptor"),
            std::string::npos);
  // A reading handle stays where it is.
  SetGlobal("sw", LoadBinding("stream_wrap"));
  RunChecked("var r = openSync(); r.onread = () => {}; r.readStart();");
  EXPECT_EQ(HandleOf("r")->GetTransferMode(), BindingObject::TransferMode::kUntransferable);
  RunLoop();
  RunChecked("r.readStop(); closeSync(r);");
}

}  // namespace
}  // namespace fesk
