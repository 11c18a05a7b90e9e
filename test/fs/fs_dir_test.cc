// Directory handles: batches and the end of a directory, operations refused
// after close or while another is in flight (they used to reach a freed or
// busy stream), and a handle collected while open.
#include <gtest/gtest.h>

#include "fs_test.h"

namespace fesk {
namespace {

class FsDirTest : public FsTest {
 protected:
  void SetUp() override {
    FsTest::SetUp();
    WriteFile("a", "");
    WriteFile("b", "");
    WriteFile("c", "");
    // Failures come back from these helpers as a string, "syscall errno", taken from a fresh
    // context for each call, so a test can compare a refusal and a result in the same way. The
    // three files written above are all the tests expect to find in tmp; another one would change
    // their counts.
    RunChecked(
        "var open = () => dir.opendir(tmp, 'utf8', undefined, {});"
        "var readSync = (h, n) => { const c = ctx(); const r = h.read('utf8', n, undefined, c);"
        "  return c.errno !== undefined ? c.syscall + ' ' + c.errno : r; };"
        "var closeSync = (h) => { const c = ctx(); h.close(undefined, c);"
        "  return c.errno !== undefined ? c.syscall + ' ' + c.errno : 'closed'; };");
  }
};

TEST_F(FsDirTest, EntriesComeInBatchesOfNamesAndTypesThenNull) {
  RunChecked(
      "var h = open();"
      "var first = readSync(h, 2), second = readSync(h, 2), end = readSync(h, 2);");
  // Entries arrive flattened as name, type, name, type: a batch of 2 gives length 4, the one entry
  // left gives 2, and the read after that gives null.
  EXPECT_EQ(Eval("first.length + ',' + second.length + ',' + end"), "4,2,null");
  // Sorted because the order in which a directory lists its files is not fixed.
  EXPECT_EQ(Eval("[first[0], first[2], second[0]].sort().join()"), "a,b,c");
  EXPECT_EQ(Eval("[first[1], first[3], second[1]].join()"), "1,1,1");  // UV_DIRENT_FILE
  EXPECT_EQ(Eval("closeSync(h)"), "closed");
}

TEST_F(FsDirTest, ABatchOfNoEntriesIsRefusedByLibuv) {
  EXPECT_EQ(Eval("(() => { const h = open(); const r = readSync(h, 0); closeSync(h); return r; })()"),
            "readdir " + std::to_string(UV_EINVAL));
}

TEST_F(FsDirTest, ReadAndCloseAfterCloseAreRefused) {
  RunChecked("var h = open(); closeSync(h);");
  EXPECT_EQ(Eval("readSync(h, 2)"), "readdir " + std::to_string(UV_EBADF));
  EXPECT_EQ(Eval("closeSync(h)"), "closedir " + std::to_string(UV_EBADF));
  // The same refusal by the two asynchronous routes: the promise rejects with an error, and the
  // request gets it as its first argument.
  RunChecked(
      "var settled = [];"
      "h.read('utf8', 2, fs.promiseMarker).catch((e) => settled.push(e.code + ' ' + e.syscall));"
      "h.close(req());");
  RunLoop();
  // The catch handler runs as a microtask, so the queue is drained before settled is read.
  context()->GetMicrotaskQueue()->PerformCheckpoint(isolate());
  EXPECT_EQ(Eval("settled.join() + ';' + results[0][0].code"), "EBADF readdir;EBADF");
}

TEST_F(FsDirTest, OneOperationAtATime) {
  // The first read cannot complete until the loop runs, so the three calls after it all find the
  // handle busy.
  RunChecked(
      "var h = open();"
      "h.read('utf8', 8, req());"
      "var busyRead = readSync(h, 8), busyClose = closeSync(h);"
      "h.read('utf8', 8, req());");
  EXPECT_EQ(Eval("busyRead + ';' + busyClose"),
            "readdir " + std::to_string(UV_EBUSY) + ";closedir " + std::to_string(UV_EBUSY));
  RunLoop();
  EXPECT_EQ(Eval("results.length"), "2");
  // The refused read came back at once; the first one read all three.
  EXPECT_EQ(Eval("results[0][0].code + ';' + results[1][1].length"), "EBUSY;6");
  // The refusals left the handle usable: it is at the end of the directory and still closes.
  EXPECT_EQ(Eval("readSync(h, 8) + ';' + closeSync(h)"), "null;closed");
}

TEST_F(FsDirTest, AHandleCollectedWhileOpenIsClosedWithAWarning) {
  engine::Local<engine::Object> process = env()->process_object();
  RunChecked("var warnings = [];");
  process->Set(context(), Str("emit_warning"), Fn("(m) => { warnings.push(m); }")).Check();
  const uint64_t before = env()->resources().live_binding_objects();
  {
    // The scope drops any local handle to the result, leaving the directory handle unreachable for
    // the collection below.
    engine::HandleScope scope(isolate());
    RunChecked("(() => { open(); })()");
  }
  EXPECT_EQ(env()->resources().live_binding_objects(), before + 1);
  FullGC();
  EXPECT_EQ(env()->resources().live_binding_objects(), before);
  // The warning is delivered from an immediate, not during the collection itself.
  RunImmediates();
  EXPECT_EQ(Eval("warnings.join()"), "Closing directory handle on garbage collection");
}

TEST_F(FsDirTest, AHandleMadeByScriptHasNoStream) {
  // join writes undefined and null as empty strings, so a lone comma means that neither call
  // returned a value.
  EXPECT_EQ(Eval("(() => { const h = new dir.FsDirHandle();"
                 "  return [h.read('utf8', 1, undefined, {}), h.close(undefined, {})].join(); })()"),
            ",");
}

TEST_F(FsDirTest, PromiseReadsDeliverEntriesInTheirEncoding) {
  // Names are encoded as hex, so "a" (byte 0x61) reads "61"; the step of 2 skips the types.
  RunChecked(
      "var names = [];"
      "dir.opendir(tmp, 'hex', fs.promiseMarker).then((h) =>"
      "  h.read('hex', 8, fs.promiseMarker).then((entries) => {"
      "    for (let i = 0; i < entries.length; i += 2) names.push(entries[i]);"
      "    return h.close(fs.promiseMarker); }));");
  RunLoop();
  EXPECT_EQ(Eval("names.sort().join()"), "61,62,63");
}

}  // namespace
}  // namespace fesk
