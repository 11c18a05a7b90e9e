// Open-file handles: the handle owns its descriptor until it is closed or
// released; a second close and a close after release are refused with EBADF
// (they used to be assertions a user call could reach); a handle collected
// while open closes its descriptor with a warning, and the deprecation
// notice only once per environment.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "fs_test.h"

namespace fesk {
namespace {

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
  const uint64_t before = env()->live_binding_objects();
  int fds[2];
  {
    engine::HandleScope scope(isolate());
    fds[0] = std::stoi(Eval("openSync().descriptor()"));
    fds[1] = std::stoi(Eval("openSync().descriptor()"));
  }
  EXPECT_TRUE(IsOpen(fds[0]) && IsOpen(fds[1]));
  FullGC();
  EXPECT_EQ(env()->live_binding_objects(), before);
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

}  // namespace
}  // namespace fesk
