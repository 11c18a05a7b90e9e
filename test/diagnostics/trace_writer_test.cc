// The trace-file writer: file names, rotation (also while writes of the
// previous file are still queued), the document around the events, and
// what happens when a file cannot be opened or written. Every file the
// tests can afford to load is parsed as JSON.
#include "diagnostics/trace_writer.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#include <uv.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "core/env_test.h"

namespace fesk {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::string text(static_cast<size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
  in.seekg(0);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  return text;
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

size_t Count(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// A writer on a loop of its own thread, as the agent runs it.
class WriterOnLoop {
 public:
  explicit WriterOnLoop(const std::string& pattern,
                        int32_t events_per_file = TraceFileWriter::kEventsPerFile)
      : writer_(std::make_unique<TraceFileWriter>(pattern, events_per_file)) {
    EXPECT_EQ(uv_loop_init(&loop_), 0);
    writer_->InitializeOnThread(&loop_);
    thread_ = std::thread([this] { uv_run(&loop_, UV_RUN_DEFAULT); });
  }
  ~WriterOnLoop() { Finish(); }
  TraceFileWriter* operator->() { return writer_.get(); }

  void Append(uint64_t id) {
    event_.Initialize(kTracePhaseInstant, nullptr, "test", "tick", nullptr, id, 0, 0, nullptr,
                      nullptr, nullptr, nullptr, kTraceEventFlagHasId, 10, 1);
    writer_->AppendTraceEvent(&event_);
  }
  // Deletes the writer (its last file is then complete) and stops the loop.
  void Finish() {
    if (writer_ == nullptr) return;
    writer_.reset();
    thread_.join();
    EXPECT_EQ(uv_loop_close(&loop_), 0);
  }

 private:
  uv_loop_t loop_;
  std::unique_ptr<TraceFileWriter> writer_;
  std::thread thread_;
  TraceEvent event_;
};

class TraceWriterTest : public EnvTest {
 protected:
  void SetUp() override {
    EnvTest::SetUp();
    char folder[] = "/tmp/fesk-trace-test-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
  }
  void TearDown() override {
    std::string command = "rm -rf " + folder_;
    EXPECT_EQ(system(command.c_str()), 0);
    EnvTest::TearDown();
  }
  std::string Path(int number) { return folder_ + "/trace-" + std::to_string(number) + ".json"; }
  std::string Pattern() { return folder_ + "/trace-${rotation}.json"; }

  // The ids of the events of a trace file, which must parse as JSON.
  std::vector<std::string> EventIds(const std::string& path) {
    engine::HandleScope scope(isolate());
    std::string text = ReadFile(path);
    SetGlobal("text", Str(text.c_str()));
    std::string ids = Text(
        "JSON.parse(text).traceEvents.map(e => e.ph === 'I' && e.name === 'tick' && "
        "e.cat === 'test' && e.ts === 10 && e.pid > 0 && e.tid > 0 ? e.id : '?').join()");
    std::vector<std::string> list;
    std::stringstream in(ids);
    for (std::string id; std::getline(in, id, ',');) list.push_back(id);
    return list;
  }

  std::string folder_;
};

TEST(TraceFileName, ReplacesEveryPlaceholder) {
  struct Case {
    const char* pattern;
    const char* name;
  };
  const Case cases[] = {
      {"t-${pid}-${pid}.json", "t-42-42.json"},
      {"t-${rotation}.json", "t-3.json"},
      {"${pid}/${rotation}${rotation}", "42/33"},
      {"plain.json", "plain.json"},
      {"${pid${pid}}", "${pid42}"},
  };
  for (const Case& c : cases) EXPECT_EQ(TraceFileWriter::FileName(c.pattern, 42, 3), c.name);
}

TEST_F(TraceWriterTest, AFileEndsAtTheFlushAfterItsLimitAndTheNextEventOpensTheNext) {
  const int32_t limit = TraceFileWriter::kEventsPerFile;
  WriterOnLoop writer(Pattern());
  // Flushes come as the agent's buffer fills, a half at a time.
  for (int32_t i = 0; i < limit + 5; ++i) {
    writer.Append(static_cast<uint64_t>(i));
    if (i % 65536 == 65535 && i + 1 < limit) writer->Flush(false);
  }
  EXPECT_TRUE(Exists(Path(1)));
  writer->Flush(true);
  std::string first = ReadFile(Path(1));
  EXPECT_EQ(first.rfind("{\"traceEvents\":[{", 0), 0u);
  EXPECT_EQ(first.substr(first.size() - 4), "}]}\n");
  EXPECT_EQ(Count(first, "\"ph\":\"I\""), static_cast<size_t>(limit) + 5);
  EXPECT_FALSE(Exists(Path(2)));

  writer.Append(7);
  EXPECT_TRUE(Exists(Path(2)));
  writer.Finish();
  EXPECT_EQ(EventIds(Path(2)), std::vector<std::string>{"0x7"});
  EXPECT_FALSE(Exists(Path(3)));
}

// Rotation while the previous file's text is still queued or being written:
// each file gets its own events, whole, and is closed after its last write.
TEST_F(TraceWriterTest, RotationUnderQueuedWritesKeepsEveryEventInOneWholeFile) {
  WriterOnLoop writer(Pattern(), 2);
  constexpr int kEvents = 80;
  for (int i = 0; i < kEvents; i += 2) {
    writer.Append(static_cast<uint64_t>(i));
    writer.Append(static_cast<uint64_t>(i + 1));
    writer->Flush(false);
    // Time for the loop to take the text and rotate, maybe not to write it.
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  writer.Finish();
  std::set<std::string> seen;
  int files = 0;
  while (Exists(Path(files + 1))) {
    ++files;
    std::vector<std::string> ids = EventIds(Path(files));
    EXPECT_GE(ids.size(), 2u) << "file " << files;
    for (const std::string& id : ids) EXPECT_TRUE(seen.insert(id).second) << id;
  }
  EXPECT_GE(files, 2);
  EXPECT_EQ(seen.size(), static_cast<size_t>(kEvents));
  EXPECT_EQ(seen.count("?"), 0u);
}

TEST_F(TraceWriterTest, AWriterWithoutEventsOpensNoFile) {
  { WriterOnLoop writer(Pattern()); }
  EXPECT_FALSE(Exists(Path(1)));
}

// A file that cannot be opened, or written: flushes still return, and the
// failures are told on standard error (a failed write once).
TEST_F(TraceWriterTest, FailuresAreReportedAndABlockingFlushStillReturns) {
  testing::internal::CaptureStderr();
  {
    WriterOnLoop writer(folder_ + "/missing/trace.json");
    writer.Append(1);
    writer->Flush(true);
    writer->Flush(true);
  }
  std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Count(messages, "cannot open trace file " + folder_ + "/missing/trace.json"), 1u)
      << messages;

  testing::internal::CaptureStderr();
  {
    WriterOnLoop writer("/dev/full", 1);
    for (int i = 0; i < 4; ++i) {
      writer.Append(1);
      writer->Flush(true);
    }
  }
  messages = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Count(messages, "writing a trace file failed"), 1u) << messages;
}

}  // namespace
}  // namespace fesk
