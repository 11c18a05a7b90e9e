// Reads and writes on descriptors: bytes of small script buffers that a
// collection moves while a request is in flight, long buffer lists, text
// that must outlive the call that encoded it, positions, and integer
// arguments the script half should have refused.
#include <gtest/gtest.h>

#include "fs_test.h"

namespace fesk {
namespace {

class FsDescriptorsTest : public FsTest {
 protected:
  void SetUp() override {
    FsTest::SetUp();
    WriteFile("data", "hello world");
    RunChecked(
        "var file = tmp + '/data';"
        "var openSync = (path, flags) => fs.open(path, flags, 0o666, undefined, {});"
        "var text = (u, n = u.length) => String.fromCharCode(...u.subarray(0, n));");
  }
};

TEST_F(FsDescriptorsTest, AnAsyncReadFillsASmallBufferThatMoved) {
  {
    engine::HandleScope scope(isolate());
    // Buffers this small keep their bytes inside their object; collections
    // between dispatch and completion move them.
    RunChecked(
        "var fd = openSync(file, 0);"
        "var small = [];"
        "for (let i = 0; i < 50; i++) small.push(new Uint8Array(16));"
        "var target = small[25];"
        "fs.read(fd, target, 2, 11, 0, req());"
        "small = null;");
  }
  FullGC();
  FullGC();
  RunLoop();
  EXPECT_EQ(Eval("results[0][1] + ' ' + JSON.stringify(text(target.subarray(2), 11))"),
            "11 \"hello world\"");
  RunChecked("fs.close(fd, undefined, {})");
}

TEST_F(FsDescriptorsTest, BufferListsLongerThanTheInlineList) {
  RunChecked(
      "var fd = openSync(tmp + '/many', 0o1102);"  // O_RDWR | O_CREAT | O_TRUNC
      "var chunks = [];"
      "for (let i = 0; i < 1100; i++) chunks.push(new Uint8Array([65 + i % 26, 10]));"
      "var written = fs.writeVector(fd, chunks, 0, undefined, {});"
      "var back = [];"
      "for (let i = 0; i < 1100; i++) back.push(new Uint8Array(2));"
      "var read = fs.readVector(fd, back, 0, undefined, {});");
  // A read takes at most the system's limit of 1024 buffers at once (a
  // short read); a write goes on until every buffer is written.
  EXPECT_EQ(Eval("written + ' ' + read"), "2200 2048");
  EXPECT_EQ(Eval("text(back[0]) + text(back[1023])"), "A\nJ\n");
  RunChecked("fs.readVector(fd, back.slice(0, 3), 4, req());");
  RunLoop();
  EXPECT_EQ(Eval("results[0][1] + ' ' + text(back[0]) + text(back[1])"), "6 C\nD\n");
  RunChecked("fs.close(fd, undefined, {})");
}

TEST_F(FsDescriptorsTest, AsyncTextWritesKeepTheirBytesUntilDone) {
  RunChecked(
      "var fd = openSync(tmp + '/text', 0o1101);"  // O_WRONLY | O_CREAT | O_TRUNC
      "var long = 'x'.repeat(5000) + '\\u00e9';"
      "fs.writeText(fd, long, 0, 'utf8', req());"
      "fs.writeText(fd, '6869', 5002, 'hex', fs.promiseMarker);");
  FullGC();
  RunLoop();
  EXPECT_EQ(Eval("results[0][1]"), "5002");
  RunChecked(
      "fs.close(fd, undefined, {});"
      "var check = fs.open(tmp + '/text', 0, 0, undefined, {});"
      "var all = new Uint8Array(5010);"
      "var n = fs.read(check, all, 0, 5010, 0, undefined, {});"
      "fs.close(check, undefined, {});");
  EXPECT_EQ(Eval("n + ' ' + all[4999] + ' ' + all[5000] + ' ' + all[5001] + ' ' +"
                 " text(all.subarray(5002), 2)"),
            "5004 120 195 169 hi");
}

TEST_F(FsDescriptorsTest, Positions) {
  RunChecked(
      "var fd = openSync(file, 0);"
      "var u = new Uint8Array(5);"
      "var counts = [fs.read(fd, u, 0, 5, 6n, undefined, {}), text(u),"
      "  fs.read(fd, u, 0, 5, -1, undefined, {}), text(u),"
      "  fs.read(fd, u, 0, 5, -1, undefined, {}), text(u),"
      "  fs.read(fd, u, 5, 0, 0, undefined, {})];"
      "fs.close(fd, undefined, {});");
  // Explicit positions leave the descriptor's own position alone.
  EXPECT_EQ(Eval("counts.join('|')"), "5|world|5|hello|5| worl|0");
}

// A descriptor, mode, flag, id or time that slipped past the script half is
// a coded error of the binding, thrown before any request is made (these
// aborted the process when the integer helpers asserted).
TEST_F(FsDescriptorsTest, BadIntegerArgumentsThrowBeforeAnyRequest) {
  RunChecked("var fd = openSync(file, 0); var cb = req();");
  const char* const cases[] = {
      "fs.close('1', undefined, {})",
      "fs.fstat(1.5, false, undefined, {})",
      "fs.fsync(NaN, undefined, {})",
      "fs.fdatasync(2 ** 40, undefined, {})",
      "fs.ftruncate(fd, 1.5, undefined, {})",
      "fs.ftruncate({}, 0, cb)",
      "fs.open(file, '0', 0, undefined, {})",
      "fs.open(file, 0, Infinity, cb)",
      "fs.access(file, {}, undefined, {})",
      "fs.chmod(file, '644', undefined, {})",
      "fs.fchmod(fd, -0.5, undefined, {})",
      "fs.copyfile(file, tmp + '/copy', 'x', undefined, {})",
      "fs.chown(file, 2 ** 33, 0, undefined, {})",
      "fs.fchown(fd, 0, -2, cb)",
      "fs.lchown(file, 0, 'root', undefined, {})",
      "fs.utime(file, '1', 1, undefined, {})",
      "fs.futime(fd, 1, {}, cb)",
      "fs.lutime(file, 1, undefined, undefined, {})",
  };
  for (const char* snippet : cases) {
    const std::string result = Eval(snippet);
    EXPECT_TRUE(result == "throws ERR_INVALID_ARG_TYPE" || result == "throws ERR_OUT_OF_RANGE")
        << snippet << ": " << result;
  }
  RunLoop();
  // No request was dispatched, and -0 is still the 0 it equals.
  EXPECT_EQ(Eval("results.length"), "0");
  EXPECT_EQ(Eval("fs.fchmod(fd, -0, undefined, {}) === undefined"), "true");
  RunChecked("fs.close(fd, undefined, {})");
}

}  // namespace
}  // namespace fesk
