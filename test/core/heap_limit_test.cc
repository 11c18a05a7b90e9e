// Heap snapshots near the heap limit, driven the way the engine would call
// the callback, with a writer that records or fails.
#include <gtest/gtest.h>
#include <uv.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/environment.h"
#include "env_test.h"
#include "process/system_errors.h"
#include "startup/options.h"

namespace fesk {
namespace {

constexpr size_t kLimit = 1 << 20;
constexpr size_t kInitialLimit = 1 << 19;

// The paths handed to the writers, in call order. SetUp empties the list and TearDown removes each
// listed file.
std::vector<std::string> written;
// Set by a writer that makes the engine call again while it writes.
size_t reentered_result = 0;

bool RecordingWriter(Environment*, const std::string& path) {
  written.push_back(path);
  FILE* file = fopen(path.c_str(), "w");
  if (file == nullptr) return false;
  fclose(file);
  return true;
}

// Fails the way a real writer can: it leaves an exception pending in the isolate and returns
// false. The path is recorded first, so the tests can still look for it in the message.
bool FailingWriter(Environment* env, const std::string& path) {
  written.push_back(path);
  env->isolate()->ThrowException(MakeUvError(env->isolate(), UV_EACCES, "open", nullptr,
                                             path.c_str()));
  return false;
}

bool ReenteringWriter(Environment* env, const std::string& path) {
  // The inner call passes twice the limit, so its result cannot be confused with that of the outer
  // call. It also passes a recording writer, so a nested snapshot would show up as an extra path.
  reentered_result = env->HandleNearHeapLimit(2 * kLimit, kInitialLimit, RecordingWriter);
  return RecordingWriter(env, path);
}

class HeapLimitTest : public EnvTest {
 protected:
  void SetUp() override {
    // The base fixture comes first, because the options changed below belong to the environment it
    // creates.
    EnvTest::SetUp();
    written.clear();
    uv_fs_t req;
    // Without a callback libuv performs the call synchronously, so the result is ready on return.
    ASSERT_EQ(uv_fs_mkdtemp(nullptr, &req, "/tmp/fesk-heap-XXXXXX", nullptr), 0);
    // Copied before the cleanup, which frees the path held by the request.
    dir_ = req.path;
    uv_fs_req_cleanup(&req);
    env()->options()->diagnosticDir = dir_;
  }
  void TearDown() override {
    // The files go before the directory, since remove deletes a directory only when it is empty.
    for (const std::string& path : written) remove(path.c_str());
    remove(dir_.c_str());
    EnvTest::TearDown();
  }

  // Calls the callback with `write`; returns what it wrote to stderr.
  std::string NearLimit(Environment::HeapSnapshotWriter write, size_t* result = nullptr) {
    testing::internal::CaptureStderr();
    size_t limit = env()->HandleNearHeapLimit(kLimit, kInitialLimit, write);
    if (result != nullptr) *result = limit;
    return testing::internal::GetCapturedStderr();
  }

  std::string dir_;
};

TEST_F(HeapLimitTest, WritesAsManySnapshotsAsAskedAndThenStaysRemoved) {
  env()->options()->heapSnapshotNearLimit = 2;
  env()->debug_categories().Enable(DebugCategoryId::DIAGNOSTICS);
  env()->AddHeapLimitCallback();

  size_t limit = 0;
  std::string err = NearLimit(RecordingWriter, &limit);
  // The limit is raised by a single byte once the snapshot is done.
  EXPECT_EQ(limit, kLimit + 1);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].rfind(dir_ + "/Heap.", 0), 0u) << written[0];
  // The suffix ".heapsnapshot" is 13 characters long.
  EXPECT_EQ(written[0].substr(written[0].size() - 13), ".heapsnapshot");
  EXPECT_NE(err.find("Writing a heap snapshot to " + written[0]), std::string::npos) << err;
  EXPECT_NE(err.find("Wrote a heap snapshot near the heap limit to " + written[0] + "\n"),
            std::string::npos);
  EXPECT_TRUE(env()->diagnostics().heap_limit.callback_registered);

  NearLimit(RecordingWriter);
  EXPECT_EQ(written.size(), 2u);
  // Different names keep the second snapshot from overwriting the first.
  EXPECT_NE(written[0], written[1]);
  EXPECT_EQ(env()->diagnostics().heap_limit.snapshots_taken, 2);
  // The second snapshot reaches the requested count of 2, and the callback is removed at that
  // point; after the first it was still registered.
  EXPECT_FALSE(env()->diagnostics().heap_limit.callback_registered);
}

TEST_F(HeapLimitTest, ACallWhileWritingGetsRoomAndNoSecondSnapshot) {
  env()->options()->heapSnapshotNearLimit = 1;
  env()->isolate_data()->set_max_young_gen_size(4096);
  NearLimit(ReenteringWriter);
  // The nested call gets its current limit plus the young generation size as room to finish:
  // 2097152 + 4096 = 2101248.
  EXPECT_EQ(reentered_result, 2 * kLimit + 4096);
  EXPECT_EQ(written.size(), 1u);
  // Only the outer call counts as a snapshot.
  EXPECT_EQ(env()->diagnostics().heap_limit.snapshots_taken, 1);
}

TEST_F(HeapLimitTest, WithoutADiagnosticDirectoryTheSnapshotGoesToTheWorkingDirectory) {
  // Undoes the directory chosen in SetUp, so the fallback is used.
  env()->options()->diagnosticDir.clear();
  char cwd[4096];
  size_t size = sizeof(cwd);
  ASSERT_EQ(uv_cwd(cwd, &size), 0);
  NearLimit(RecordingWriter);
  ASSERT_EQ(written.size(), 1u);
  // uv_cwd has set size to the length of the path without its terminator, so the prefix is exact.
  EXPECT_EQ(written[0].rfind(std::string(cwd, size) + "/Heap.", 0), 0u) << written[0];
}

TEST_F(HeapLimitTest, AFailedWriteIsReportedAndLeavesNoExceptionPending) {
  env()->options()->heapSnapshotNearLimit = 3;
  // Catches whatever escapes the callback; the writer's exception must be consumed inside it and
  // appear only in the message on stderr.
  engine::TryCatch outer(isolate());
  std::string err = NearLimit(FailingWriter);
  EXPECT_FALSE(outer.HasCaught());
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(err.find("Wrote"), std::string::npos) << err;
  EXPECT_NE(err.find("Could not write a heap snapshot near the heap limit to " + written[0] +
                     ": Error: EACCES"),
            std::string::npos)
      << err;
  // It still counts, so a write that keeps failing is not retried forever.
  EXPECT_EQ(env()->diagnostics().heap_limit.snapshots_taken, 1);

  // The engine's form, with the writer of this build, which writes one.
  testing::internal::CaptureStderr();
  EXPECT_EQ(Environment::OnNearHeapLimit(env(), kLimit, kInitialLimit), kLimit + 1);
  err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(outer.HasCaught());
  EXPECT_NE(err.find("Wrote a heap snapshot near the heap limit to "), std::string::npos) << err;
  EXPECT_EQ(err.find("Could not write"), std::string::npos) << err;
}

TEST_F(HeapLimitTest, NotEnoughMemoryWritesNothingAndRemovesTheCallback) {
  env()->options()->heapSnapshotNearLimit = 5;
  // Half the address range as young generation size asks for more room than any machine has free,
  // so the attempt is given up before the writer is called.
  env()->isolate_data()->set_max_young_gen_size(SIZE_MAX / 2);
  env()->AddHeapLimitCallback();
  size_t limit = 0;
  EXPECT_EQ(NearLimit(RecordingWriter, &limit), "");
  EXPECT_EQ(limit, kLimit + 1);
  EXPECT_TRUE(written.empty());
  // The callback is removed although none of the 5 requested snapshots was taken, so running short
  // of memory ends the attempts and not just this one.
  EXPECT_FALSE(env()->diagnostics().heap_limit.callback_registered);
  EXPECT_EQ(env()->diagnostics().heap_limit.snapshots_taken, 0);
}

}  // namespace
}  // namespace fesk
