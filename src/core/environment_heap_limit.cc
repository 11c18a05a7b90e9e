// Heap snapshots written when the isolate's heap comes close to its limit
// (--heap-snapshots-near-limit=n writes at most n of them).
//
// The engine layer calls OnNearHeapLimit after a full collection that left
// the heap near its limit (engine/src/heap.cc says how near), outside the
// collection. The environment registers it at construction when the option
// asks for snapshots and removes it when it is destroyed.
//
// Easy to get wrong:
//  - this runs from an interrupt, between two steps of whatever script was
//    running, so a failed snapshot write must not leave its exception pending (it would surface in whatever script runs
//    next) nor reach the message listeners, which may run script: the write
//    is wrapped in a silent try-catch and its failure is reported here;
//  - the message saying where the snapshot went is printed only when the
//    write succeeded; a failed write is still counted, so a write that keeps
//    failing is not retried forever;
//  - the engine calls again while a snapshot is being written: it gets more
//    room (the young generation's size) and no second snapshot starts.
#include <uv.h>

#include <climits>
#include <cstring>
#include <string>

#include "core/assert.h"
#include "core/debug_categories.h"
#include "core/environment.h"
#include "core/formatter.h"
#include "core/options.h"
#include "core/process_utils.h"
#include "core/std_stream.h"
#include "core/host_hooks.h"

namespace fesk {

namespace {

// The engine's name of its young generation among the heap spaces.
constexpr char kYoungSpaceName[] = "nursery";
constexpr char kUncaughtPrefix[] = "Uncaught ";
constexpr char kWrittenMessage[] = "Wrote a heap snapshot near the heap limit to %s\n";
constexpr char kNotWrittenMessage[] =
    "Could not write a heap snapshot near the heap limit to %s: %s\n";

template <typename... Args>
void DiagnosticsLine(const Environment* env, const char* format, const Args&... args) {
  if (!env->debug_categories().enabled(DebugCategoryId::DIAGNOSTICS)) return;
  WriteToStdStream(stderr, FormatString(format, args...) + "\n");
}

// The text of what a failed write threw, read without running script.
std::string FailureText(engine::Isolate* isolate, const engine::TryCatch& try_catch) {
  engine::Local<engine::Message> message = try_catch.Message();
  if (!message.IsEmpty()) {
    engine::String::Utf8Value text(isolate, message->Get());
    std::string result(*text, text.length());
    if (result.compare(0, strlen(kUncaughtPrefix), kUncaughtPrefix) == 0) {
      result.erase(0, strlen(kUncaughtPrefix));
    }
    return result;
  }
  engine::Local<engine::Value> exception = try_catch.Exception();
  if (!exception.IsEmpty() && exception->IsString()) {
    engine::String::Utf8Value text(isolate, exception);
    return std::string(*text, text.length());
  }
  return "unknown error";
}

// Where snapshots go: the diagnostic directory, else the working directory,
// else the folder of the executable.
std::string SnapshotDirectory(const std::string& diagnostic_dir, const std::string& exec_path) {
  if (!diagnostic_dir.empty()) return diagnostic_dir;
  char cwd[PATH_MAX + 1];
  size_t size = sizeof(cwd);
  if (uv_cwd(cwd, &size) == 0) {
    CHECK_GT(size, 0);
    return std::string(cwd, size);
  }
  size_t slash = exec_path.rfind('/');
  return slash == std::string::npos ? exec_path : exec_path.substr(0, slash);
}

}  // namespace

void Environment::AddHeapLimitCallback() {
  isolate_->AddNearHeapLimitCallback(OnNearHeapLimit, this);
  diagnostics_.heap_limit.callback_registered = true;
}

void Environment::RemoveHeapLimitCallback(size_t heap_limit) {
  isolate_->RemoveNearHeapLimitCallback(OnNearHeapLimit, heap_limit);
  diagnostics_.heap_limit.callback_registered = false;
}

size_t Environment::OnNearHeapLimit(void* data, size_t current_heap_limit,
                                    size_t initial_heap_limit) {
  return static_cast<Environment*>(data)->HandleNearHeapLimit(
      current_heap_limit, initial_heap_limit, GetHostHooks().write_heap_snapshot_file);
}

size_t Environment::HandleNearHeapLimit(size_t current_heap_limit, size_t initial_heap_limit,
                                        HeapSnapshotWriter write) {
  DiagnosticsLine(this, "Near the heap limit (writing a snapshot: %s): limit %zu, initial %zu",
                  diagnostics_.heap_limit.in_callback, current_heap_limit, initial_heap_limit);

  size_t young = 0;
  size_t old = 0;
  for (size_t i = 0; i < isolate_->NumberOfHeapSpaces(); ++i) {
    engine::HeapSpaceStatistics space;
    if (!isolate_->GetHeapSpaceStatistics(&space, i)) continue;
    bool is_young =
        space.space_name() != nullptr && strcmp(space.space_name(), kYoungSpaceName) == 0;
    (is_young ? young : old) += space.space_used_size();
  }
  const size_t max_young = isolate_data_->max_young_gen_size();
  DiagnosticsLine(this, "Heap in use: young generation at most %zu, young %zu, old %zu, total %zu",
                  max_young, young, old, young + old);

  uint64_t available = uv_get_free_memory();
  uint64_t constrained = uv_get_constrained_memory();
  size_t resident = 0;
  if (constrained != 0 && uv_resident_set_memory(&resident) == 0 && constrained >= resident) {
    available = constrained - resident;
  }
  // A snapshot may need about as much again as the young generation.
  const uint64_t needed = max_young;
  DiagnosticsLine(this, "Memory available %u, a snapshot needs about %u", available, needed);

  if (diagnostics_.heap_limit.in_callback) {
    DiagnosticsLine(this, "Already writing a snapshot: raising the limit to %zu",
                    current_heap_limit + max_young);
    return current_heap_limit + max_young;
  }
  if (needed > available) {
    DiagnosticsLine(this, "Not enough memory for a heap snapshot; no more will be written");
    RemoveHeapLimitCallback(initial_heap_limit);
    return current_heap_limit + 1;
  }

  diagnostics_.heap_limit.in_callback = true;
  std::shared_ptr<EnvironmentOptions> options = options_;
  std::string path = SnapshotDirectory(options->diagnosticDir, exec_path_) + "/" +
                     MakeDiagnosticFileName(thread_id_, kHeapSnapshotPrefix, kHeapSnapshotExtension);
  DiagnosticsLine(this, "Writing a heap snapshot to %s", path);

  RemoveHeapLimitCallback(initial_heap_limit);
  bool written;
  std::string failure;
  {
    engine::HandleScope scope(isolate_);
    engine::TryCatch try_catch(isolate_);
    written = write(this, path);
    if (!written) failure = FailureText(isolate_, try_catch);
  }

  ++diagnostics_.heap_limit.snapshots_taken;
  if (diagnostics_.heap_limit.snapshots_taken < options->heapSnapshotNearLimit) {
    AddHeapLimitCallback();
  }

  if (written) {
    WriteToStdStream(stderr, FormatString(kWrittenMessage, path));
  } else {
    WriteToStdStream(stderr, FormatString(kNotWrittenMessage, path, failure));
  }

  diagnostics_.heap_limit.in_callback = false;
  return current_heap_limit + 1;
}

}  // namespace fesk
