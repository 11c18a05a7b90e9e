// The report document as native code writes it: workers' reports in the
// order they arrive, workers that end before they answer, the compact form
// with the workers' texts still indented, and file names that share their
// sequence number with every other diagnostic file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/env_test.h"
#include "core/options.h"
#include "core/process_utils.h"
#include "diagnostics/diagnostic_report.h"
#include "diagnostics/worker_reports.h"

namespace fesk {
namespace {

// A stand-in worker: answers on a thread of its own after `delay_ms`, as a
// worker runs the request between two turns of its loop, or drops the
// request unrun there, as a worker that ends first does.
class FakeWorker final : public ChildThread {
 public:
  FakeWorker(Environment* parent, int delay_ms, bool ends_first)
      : ChildThread(parent), delay_ms_(delay_ms), ends_first_(ends_first) {
    parent->resources().child_workers().insert(this);
  }
  ~FakeWorker() override {
    if (thread_.joinable()) thread_.join();
    parent_env_->resources().child_workers().erase(this);
  }

  void Exit(int32_t, const char*, const char*) override {}
  void JoinThread() override {
    if (thread_.joinable()) thread_.join();
  }
  bool QueueInterrupt(std::function<void(Environment*)> task) override {
    thread_ = std::thread([this, task = std::move(task)]() mutable {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms_));
      if (!ends_first_) task(nullptr);
      task = nullptr;
    });
    return true;
  }

 private:
  const int delay_ms_;
  const bool ends_first_;
  std::thread thread_;
};

using WorkerReportTest = EnvTest;

std::string EventOf(const std::string& report) {
  size_t at = report.find("\"event\": \"");
  return at == std::string::npos ? "" : report.substr(at + 10, report.find('"', at + 10) - at - 10);
}

TEST_F(WorkerReportTest, EveryWorkerIsAskedAndEndedWorkersCountAsAnswered) {
  FakeWorker slow(env(), 60, false);
  FakeWorker ended(env(), 10, true);
  FakeWorker quick(env(), 0, false);
  FakeWorker middle(env(), 30, false);
  std::vector<std::string> texts = CollectWorkerReports(env(), "Test");
  ASSERT_EQ(texts.size(), 3u);
  for (const std::string& text : texts) {
    EXPECT_EQ(EventOf(text), kWorkerReportEvent);
    EXPECT_NE(text.find("\"trigger\": \"Test\""), std::string::npos);
  }
  slow.JoinThread();
  ended.JoinThread();
  quick.JoinThread();
  middle.JoinThread();
}

TEST_F(WorkerReportTest, WorkersEndingWhileAskedNeverHangTheReport) {
  for (int round = 0; round < 200; ++round) {
    FakeWorker a(env(), 0, round % 2 == 0);
    FakeWorker b(env(), 0, true);
    std::vector<std::string> texts = CollectWorkerReports(env(), "Test");
    EXPECT_EQ(texts.size(), round % 2 == 0 ? 0u : 1u);
  }
}

TEST_F(WorkerReportTest, CompactReportKeepsWorkerReportsIndented) {
  FakeWorker worker(env(), 0, false);
  std::ostringstream out;
  out << std::hex;
  DiagnosticReport(isolate(), env(), "event", "Test", "", out, engine::Local<engine::Value>(),
                   true);
  const std::string report = out.str();
  const size_t workers = report.find("\"workers\":[{\n");
  ASSERT_NE(workers, std::string::npos);
  EXPECT_EQ(report.find('\n'), workers + 12);
  EXPECT_NE(report.find("\n        \"event\": \"Worker report\""), std::string::npos);
  // Outside the worker's text there is no line feed but the last.
  const size_t after = report.find("}],\"environmentVariables\"");
  ASSERT_NE(after, std::string::npos);
  EXPECT_EQ(report.find('\n', after), report.size() - 1);
  // The caller's stream keeps its settings: the process id is decimal.
  EXPECT_NE(report.find("\"processId\":" + std::to_string(getpid()) + ","), std::string::npos);
  EXPECT_TRUE(out.flags() & std::ios::hex);
}

// Two other diagnostic files named before (heap snapshots use the same
// generator): the report's generated name carries 003, in the configured
// directory, with mode 0600.
TEST(ReportFileTest, GeneratedNameSharesTheSequenceAndIsPrivate) {
  char directory[] = "/tmp/fesk-report-XXXXXX";
  ASSERT_NE(mkdtemp(directory), nullptr);
  MakeDiagnosticFileName(0, "heap", "heapsnapshot");
  MakeDiagnosticFileName(0, "heap", "heapsnapshot");
  {
    std::lock_guard<std::mutex> lock(OptionsMutex());
    ProcessOptions()->reportDirectory = directory;
  }
  testing::internal::CaptureStderr();
  const std::string name = WriteDiagnosticReport(nullptr, nullptr, "event", "Test", "",
                                                 engine::Local<engine::Value>());
  const std::string stderr_text = testing::internal::GetCapturedStderr();
  EXPECT_EQ(name.substr(0, 7), "report.");
  EXPECT_EQ(name.substr(name.size() - 11), ".0.003.json") << name;
  EXPECT_NE(stderr_text.find(name), std::string::npos);
  const std::string path = std::string(directory) + "/" + name;
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_NE(text.str().find("\"threadId\": null"), std::string::npos);
  EXPECT_NE(text.str().find("\"loopHandles\": [\n  ],"), std::string::npos);
  EXPECT_EQ(text.str().find("\"scriptStack\""), std::string::npos);
  unlink(path.c_str());
  rmdir(directory);
}

}  // namespace
}  // namespace fesk
