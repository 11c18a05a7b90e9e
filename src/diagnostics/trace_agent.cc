// The trace agent, the installed agent and its default writer; see
// trace_agent.h.
#include "diagnostics/trace_agent.h"

#include "core/assert.h"
#include "core/loop_report.h"
#include "core/options.h"
#include "core/process_utils.h"

namespace fesk {

// Every start makes an agent; its loop waits for the first client, so a
// run without tracing pays for nothing but the controller.
TraceAgent::TraceAgent() : controller_(std::make_unique<TraceController>(this)) {
  CHECK_EQ(uv_mutex_init(&init_mutex_), 0);
  CHECK_EQ(uv_cond_init(&init_cond_), 0);
}

// Clients go first, while the agent thread still runs, because deleting a file writer waits for
// it; then the buffer, the thread and the loop. An agent that never had a client skips the middle
// part, since AddClient is what initialises the loop.
TraceAgent::~TraceAgent() {
  std::map<int32_t, std::unique_ptr<TraceSink>> clients;
  {
    std::unique_lock<std::shared_mutex> lock(clients_mutex_);
    // The sinks move out under the lock and are destroyed after its release, as the agent thread
    // takes the same lock shared for its own flushes.
    clients.swap(clients_);
  }
  categories_.clear();
  clients.clear();
  if (started_) {
    controller_->StopTracing();
    // Passing null destroys the buffer, which closes its signals on the agent thread. Those
    // signals kept uv_run going, so ThreadMain can now return and the join below can finish.
    controller_->Initialize(nullptr);
    started_ = false;
    CHECK_EQ(uv_thread_join(&thread_), 0);
    // A closed handle needs one more turn of the loop before the loop itself can be closed; the
    // agent thread has ended, so this thread runs it.
    uv_close(reinterpret_cast<uv_handle_t*>(&init_signal_), nullptr);
    uv_run(&loop_, UV_RUN_DEFAULT);
    CloseLoopOrReportHandles(&loop_);
  }
  uv_cond_destroy(&init_cond_);
  uv_mutex_destroy(&init_mutex_);
}

void TraceAgent::ThreadMain(void* arg) { uv_run(static_cast<uv_loop_t*>(arg), UV_RUN_DEFAULT); }

// Runs on the agent thread. libuv may merge several sends into one callback, so the whole pending
// set is handled; emptying it is what AddClient waits for.
void TraceAgent::OnInitializeSignal(uv_async_t* signal) {
  auto* self = static_cast<TraceAgent*>(signal->data);
  uv_mutex_lock(&self->init_mutex_);
  for (TraceSink* sink : self->pending_) sink->InitializeOnThread(&self->loop_);
  self->pending_.clear();
  uv_cond_broadcast(&self->init_cond_);
  uv_mutex_unlock(&self->init_mutex_);
}

void TraceAgent::StopTracing() {
  CHECK(started_);
  controller_->StopTracing();
}

void TraceAgent::StartTracing() {
  // With no entry at all tracing stays stopped; an entry whose set is empty still starts it, with
  // no included category.
  if (categories_.empty()) return;
  auto config = std::make_unique<TraceConfig>();
  std::set<std::string> all;
  for (const auto& entry : categories_) all.insert(entry.second.begin(), entry.second.end());
  for (const std::string& category : all) config->AddIncludedCategory(category);
  controller_->StartTracing(std::move(config));
}

TraceClientHandle TraceAgent::AddClient(const std::set<std::string>& categories,
                                        std::unique_ptr<TraceSink> sink, Mode mode) {
  if (!started_) {
    CHECK_EQ(uv_loop_init(&loop_), 0);
    init_signal_.data = this;
    CHECK_EQ(uv_async_init(&loop_, &init_signal_, OnInitializeSignal), 0);
    uv_unref(reinterpret_cast<uv_handle_t*>(&init_signal_));
    // The buffer registers its signals on the loop, so it must exist before the thread runs that
    // loop: init_signal_ is unreferenced, and uv_run would otherwise find nothing to keep it going
    // and return.
    controller_->Initialize(new TraceEventBuffer(kChunksPerHalf, this, &loop_));
    CHECK_EQ(uv_thread_create(&thread_, ThreadMain, &loop_), 0);
    started_ = true;
  }
  std::multiset<std::string> wanted(categories.begin(), categories.end());
  if (mode == kWithDefaults) {
    auto defaults = categories_.find(kDefaultClient);
    if (defaults != categories_.end()) {
      for (const std::string& category : defaults->second) {
        // The multiset counts, so a default that was also asked for is not added again: {a} with
        // defaults {a, b} gives {a, b}, and one Disable of a removes it.
        if (categories.count(category) == 0) wanted.insert(category);
      }
    }
  }
  // Events recorded so far go to the existing clients before the new one is in the map. When
  // nothing is being recorded, as with the first client, the controller returns at once.
  StopTracing();
  const int32_t id = next_id_++;
  TraceSink* raw = sink.get();
  {
    std::unique_lock<std::shared_mutex> lock(clients_mutex_);
    clients_[id] = std::move(sink);
  }
  categories_[id] = std::move(wanted);
  uv_mutex_lock(&init_mutex_);
  pending_.insert(raw);
  CHECK_EQ(uv_async_send(&init_signal_), 0);
  while (pending_.count(raw) != 0) uv_cond_wait(&init_cond_, &init_mutex_);
  uv_mutex_unlock(&init_mutex_);
  StartTracing();
  return {this, id};
}

void TraceAgent::Disconnect(int32_t id) {
  if (id == kDefaultClient) return;
  std::unique_ptr<TraceSink> sink;
  {
    std::shared_lock<std::shared_mutex> lock(clients_mutex_);
    auto it = clients_.find(id);
    if (it == clients_.end()) return;
    uv_mutex_lock(&init_mutex_);
    pending_.erase(it->second.get());
    uv_mutex_unlock(&init_mutex_);
  }
  // Called without clients_mutex_ held, because the flush takes it again in AppendTraceEvent and
  // Flush.
  StopTracing();
  {
    std::unique_lock<std::shared_mutex> lock(clients_mutex_);
    auto it = clients_.find(id);
    sink = std::move(it->second);
    clients_.erase(it);
  }
  categories_.erase(id);
  sink.reset();
  StartTracing();
}

void TraceAgent::Enable(int32_t id, const std::set<std::string>& categories) {
  if (categories.empty()) return;
  if (id != kDefaultClient) StopTracing();
  std::multiset<std::string>& set = categories_[id];
  set.insert(categories.begin(), categories.end());
  if (id != kDefaultClient) StartTracing();
}

void TraceAgent::Disable(int32_t id, const std::set<std::string>& categories) {
  if (id != kDefaultClient) StopTracing();
  auto entry = categories_.find(id);
  if (entry != categories_.end()) {
    for (const std::string& category : categories) {
      auto it = entry->second.find(category);
      // Erasing by iterator drops one occurrence, where erasing by value would drop them all:
      // after two Enable calls with fs, one Disable leaves fs on.
      if (it != entry->second.end()) entry->second.erase(it);
    }
  }
  if (id != kDefaultClient) StartTracing();
}

std::string TraceAgent::EnabledCategoriesText() const {
  std::set<std::string> all;
  for (const auto& entry : categories_) all.insert(entry.second.begin(), entry.second.end());
  std::string text;
  for (const std::string& category : all) {
    if (!text.empty()) text += ',';
    text += category;
  }
  return text;
}

void TraceAgent::AddMetadataEvent(std::unique_ptr<TraceEvent> event) {
  std::lock_guard<std::mutex> lock(metadata_mutex_);
  metadata_.push_back(std::move(event));
}

void TraceAgent::AppendTraceEvent(TraceEvent* event) {
  std::shared_lock<std::shared_mutex> lock(clients_mutex_);
  for (const auto& client : clients_) client.second->AppendTraceEvent(event);
}

void TraceAgent::Flush(bool blocking) {
  std::shared_lock<std::shared_mutex> lock(clients_mutex_);
  {
    std::lock_guard<std::mutex> metadata_lock(metadata_mutex_);
    // Metadata goes in ahead of the clients' own flush below. A TraceEventBuffer flush reaches
    // this method once per half, so a stop appends the metadata twice.
    for (const auto& event : metadata_) {
      for (const auto& client : clients_) client.second->AppendTraceEvent(event.get());
    }
  }
  for (const auto& client : clients_) client.second->Flush(blocking);
}

// ---- The installed agent -----------------------------------------------------

namespace {

TraceAgent* process_agent = nullptr;
int32_t default_writer = TraceAgent::kDefaultClient;

}  // namespace

TraceAgent* ProcessTraceAgent() { return process_agent; }

void InstallTraceAgent(TraceAgent* agent) {
  process_agent = agent;
  // Ids start at 1 in each agent, so an id kept from the previous agent could name an unrelated
  // client of the new one.
  default_writer = TraceAgent::kDefaultClient;
  ReplaceTraceController(agent != nullptr ? agent->controller() : nullptr);
}

int32_t EnsureDefaultTraceWriter() {
  if (process_agent == nullptr || default_writer != TraceAgent::kDefaultClient) {
    return default_writer;
  }
  std::set<std::string> categories;
  std::string pattern;
  {
    // The options are copied under their lock, which is released before AddClient, as that call
    // waits for the agent thread.
    std::lock_guard<std::mutex> lock(OptionsMutex());
    for (const std::string& category : SplitText(ProcessOptions()->traceCategories, ',')) {
      categories.insert(category);
    }
    pattern = ProcessOptions()->traceFilePattern;
  }
  default_writer = process_agent
                       ->AddClient(categories, std::make_unique<TraceFileWriter>(pattern),
                                   TraceAgent::kWithDefaults)
                       .id;
  return default_writer;
}

void DisconnectDefaultTraceWriter() {
  if (process_agent == nullptr || default_writer == TraceAgent::kDefaultClient) return;
  const int32_t id = default_writer;
  // Cleared first, because Disconnect notifies observers that may run script; a nested call then
  // finds no writer to disconnect.
  default_writer = TraceAgent::kDefaultClient;
  process_agent->Disconnect(id);
}

}  // namespace fesk
