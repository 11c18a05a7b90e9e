// TraceAgent: the process-wide owner of tracing. It owns the trace
// controller, a libuv loop on a thread of its own (started with the first
// client), the event buffer and its clients (TraceSink), each registered
// with the categories it wants. Tracing runs with the union of every
// client's categories: a change of clients or categories stops tracing
// (which flushes the buffer into every client) and starts it again with the
// new union. The entry kDefaultClient holds the default categories, which
// change without a restart and join the next client added in kWithDefaults
// mode. The agent also keeps the metadata events and hands them to every
// client again on every flush.
//
// Clients receive events in the order they were added (ascending id).
//
// Start-up makes one agent and installs it (InstallTraceAgent); the default
// trace-file writer, made from --trace-categories at start-up or by the
// trace_events binding when a program first enables a category, is one of
// its clients, disconnected at the end of the process so that its file is
// complete.
//
// Easy to get wrong: the add, remove and change calls come from the main
// thread, the events and flushes from the agent thread (and a blocking
// flush from the thread that stops tracing). A client is removed from the
// map under the lock and deleted outside it: deleting a file writer waits
// for the agent thread.
#ifndef FESK_DIAGNOSTICS_TRACE_AGENT_H_
#define FESK_DIAGNOSTICS_TRACE_AGENT_H_

#include <uv.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "diagnostics/trace_buffer.h"
#include "diagnostics/trace_controller.h"
#include "diagnostics/trace_writer.h"

namespace fesk {

class TraceAgent;

struct TraceClientHandle {
  TraceAgent* agent = nullptr;
  int32_t id = -1;
  bool empty() const { return id == -1; }
};

class TraceAgent final : public TraceEventReceiver {
 public:
  static constexpr int32_t kDefaultClient = -1;
  static constexpr size_t kChunksPerHalf = 1024;
  enum Mode { kWithDefaults = 0, kOwnCategoriesOnly = 1 };

  TraceAgent();
  ~TraceAgent() override;
  TraceAgent(const TraceAgent&) = delete;
  TraceAgent& operator=(const TraceAgent&) = delete;

  TraceController* controller() const { return controller_.get(); }
  bool started() const { return started_; }

  // Adds a client and returns once the agent thread has initialised it.
  TraceClientHandle AddClient(const std::set<std::string>& categories,
                              std::unique_ptr<TraceSink> sink, Mode mode);
  // Flushes the buffer into every client, then removes and deletes this one.
  void Disconnect(int32_t id);
  void Enable(int32_t id, const std::set<std::string>& categories);
  void Disable(int32_t id, const std::set<std::string>& categories);
  // Every client's categories, each once, in byte order, joined with ','.
  std::string EnabledCategoriesText() const;
  TraceClientHandle EmptyHandle() { return {this, kDefaultClient}; }

  void AddMetadataEvent(std::unique_ptr<TraceEvent> event);
  // From the buffer.
  void AppendTraceEvent(TraceEvent* event) override;
  void Flush(bool blocking) override;

 private:
  static void ThreadMain(void* arg);
  static void OnInitializeSignal(uv_async_t* signal);
  void StopTracing();
  void StartTracing();

  uv_thread_t thread_;
  uv_loop_t loop_;
  bool started_ = false;
  int32_t next_id_ = 1;
  std::map<int32_t, std::multiset<std::string>> categories_;
  // Read by the agent thread while the main thread may change it.
  mutable std::shared_mutex clients_mutex_;
  std::map<int32_t, std::unique_ptr<TraceSink>> clients_;
  std::unique_ptr<TraceController> controller_;
  uv_mutex_t init_mutex_;
  uv_cond_t init_cond_;
  uv_async_t init_signal_;
  std::set<TraceSink*> pending_;
  std::mutex metadata_mutex_;
  std::vector<std::unique_ptr<TraceEvent>> metadata_;
};

// The installed agent, or null. Installing also makes its controller the
// one every trace site asks; both happen while start-up is single-threaded.
TraceAgent* ProcessTraceAgent();
void InstallTraceAgent(TraceAgent* agent);

// The default trace-file writer of the installed agent: made once, from the
// --trace-categories and --trace-file-pattern options, the first time this
// is called while an agent is installed; its client id, or -1.
int32_t EnsureDefaultTraceWriter();
// Disconnects the default writer (its file is then complete); nothing when
// there is none.
void DisconnectDefaultTraceWriter();

}  // namespace fesk

#endif  // FESK_DIAGNOSTICS_TRACE_AGENT_H_
