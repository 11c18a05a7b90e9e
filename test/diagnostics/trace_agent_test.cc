// The trace controller, the event buffer and the agent: handles and their
// halves, dropping when both halves are full, events still being filled at
// a flush, the agent's clients and categories, and many threads emitting
// while the buffer flushes.
#include "diagnostics/trace_agent.h"

#include <gtest/gtest.h>
#include <uv.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/trace_buffer.h"

namespace fesk {
namespace {

void Fill(TraceEvent* event, const char* name, uint64_t id = 0) {
  event->Initialize(kTracePhaseInstant, nullptr, "test", name, nullptr, id, 0, 0, nullptr, nullptr,
                    nullptr, nullptr, kTraceEventFlagHasId, 1, 1);
  event->MarkComplete();
}

class RecordingReceiver : public TraceEventReceiver {
 public:
  void AppendTraceEvent(TraceEvent* event) override { names.push_back(event->name()); }
  void Flush(bool) override { ++flushes; }
  std::vector<std::string> names;
  int flushes = 0;
};

// A loop for a buffer's signals, run by the test when it chooses.
class TestLoop {
 public:
  TestLoop() { EXPECT_EQ(uv_loop_init(&loop_), 0); }
  ~TestLoop() {
    if (thread_.joinable()) thread_.join();
    EXPECT_EQ(uv_loop_close(&loop_), 0);
  }
  uv_loop_t* get() { return &loop_; }
  void RunPending() { uv_run(&loop_, UV_RUN_NOWAIT); }
  // Runs the loop on a thread until its handles are closed.
  void StartThread() {
    thread_ = std::thread([this] { uv_run(&loop_, UV_RUN_DEFAULT); });
  }

 private:
  uv_loop_t loop_;
  std::thread thread_;
};

TEST(TraceEventBuffer, HandlesNameOneEventOfTheCurrentHalfAndChunk) {
  TestLoop loop;
  RecordingReceiver receiver;
  {
    TraceEventBuffer buffer(1024, &receiver, loop.get());
    uint64_t handle = 0;
    TraceEvent* first = buffer.AddTraceEvent(&handle);
    ASSERT_NE(first, nullptr);
    Fill(first, "first");
    EXPECT_EQ(handle, 131072u);  // sequence 1, chunk 0, event 0, half 0
    EXPECT_EQ(buffer.GetEventByHandle(handle), first);
    EXPECT_EQ(buffer.GetEventByHandle(0), nullptr);
    EXPECT_EQ(buffer.GetEventByHandle(handle + 1), nullptr);  // the other half
    EXPECT_EQ(buffer.GetEventByHandle(handle + 2), nullptr);  // a slot not claimed
    loop.StartThread();
  }
}

TEST(TraceEventBuffer, BothHalvesFullDropsUntilAFlushAndReusedChunksNameNothing) {
  TestLoop loop;
  RecordingReceiver receiver;
  {
    // One chunk of 64 events a half.
    TraceEventBuffer buffer(1, &receiver, loop.get());
    uint64_t first_handle = 0;
    Fill(buffer.AddTraceEvent(&first_handle), "e");
    for (int i = 1; i < 128; ++i) {
      uint64_t handle = 0;
      TraceEvent* event = buffer.AddTraceEvent(&handle);
      ASSERT_NE(event, nullptr) << i;
      Fill(event, "e");
      EXPECT_EQ(handle & 1, i < 64 ? 0u : 1u);
    }
    uint64_t handle = 1;
    EXPECT_EQ(buffer.AddTraceEvent(&handle), nullptr);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(buffer.dropped(), 1u);
    EXPECT_TRUE(receiver.names.empty());

    // The agent thread's turn: both full halves are flushed.
    loop.RunPending();
    EXPECT_EQ(receiver.names.size(), 128u);
    EXPECT_EQ(receiver.flushes, 2);

    // The second half is current and empty again; filling it moves on to
    // the first, whose chunk now has another sequence.
    for (int i = 0; i < 65; ++i) Fill(buffer.AddTraceEvent(&handle), "f");
    EXPECT_EQ(handle & 1, 0u);
    EXPECT_NE(buffer.GetEventByHandle(handle), nullptr);
    EXPECT_EQ(buffer.GetEventByHandle(first_handle), nullptr);
    loop.StartThread();
  }
}

TEST(TraceEventBuffer, AFlushSkipsEventsStillBeingFilledAndNeverReusesTheirChunk) {
  TestLoop loop;
  RecordingReceiver receiver;
  {
    TraceEventBuffer buffer(4, &receiver, loop.get());
    uint64_t handle;
    Fill(buffer.AddTraceEvent(&handle), "done");
    TraceEvent* slow = buffer.AddTraceEvent(&handle);  // claimed, not yet filled
    Fill(buffer.AddTraceEvent(&handle), "after");
    buffer.Flush();
    EXPECT_EQ(receiver.names, (std::vector<std::string>{"done", "after"}));
    EXPECT_EQ(buffer.dropped(), 1u);

    // New events must not land in the slow emitter's slot.
    std::set<TraceEvent*> claimed;
    for (int i = 0; i < 64 * 4; ++i) {
      TraceEvent* event = buffer.AddTraceEvent(&handle);
      if (event == nullptr) break;
      claimed.insert(event);
      Fill(event, "new");
    }
    EXPECT_EQ(claimed.count(slow), 0u);
    Fill(slow, "late");
    receiver.names.clear();
    buffer.Flush();
    for (const std::string& name : receiver.names) EXPECT_NE(name, "late");
    loop.StartThread();
  }
}

// What reaches a client; it outlives the client, which its agent deletes.
struct Received {
  std::mutex mutex;
  std::map<uint64_t, int> ids;
  std::vector<std::string> metadata;
  uv_thread_t initialized_on = {};
};

// A client that records what reaches it; many threads may flush into it.
class RecordingSink : public TraceSink {
 public:
  explicit RecordingSink(Received* received = nullptr) : received_(received) {}
  void AppendTraceEvent(TraceEvent* event) override {
    if (received_ == nullptr) return;
    std::lock_guard<std::mutex> lock(received_->mutex);
    if (event->phase() == kTracePhaseMetadata) {
      received_->metadata.push_back(event->name());
    } else {
      ++received_->ids[event->id()];
    }
  }
  void Flush(bool) override {}
  void InitializeOnThread(uv_loop_t* loop) override {
    EXPECT_NE(loop, nullptr);
    if (received_ == nullptr) return;
    std::lock_guard<std::mutex> lock(received_->mutex);
    received_->initialized_on = uv_thread_self();
  }

 private:
  Received* const received_;
};

class CountingObserver : public TraceStateObserver {
 public:
  void OnTraceEnabled() override { ++enabled; }
  void OnTraceDisabled() override { ++disabled; }
  int enabled = 0;
  int disabled = 0;
};

bool Records(TraceAgent* agent, const char* category) {
  return TraceCategoryRecords(agent->controller()->GetCategoryGroupEnabled(category));
}

TEST(TraceAgent, TheFirstClientStartsTheThreadAndBufferOnce) {
  TraceAgent agent;
  EXPECT_FALSE(agent.started());
  Received first;
  TraceClientHandle handle =
      agent.AddClient({"a"}, std::make_unique<RecordingSink>(&first), TraceAgent::kWithDefaults);
  EXPECT_EQ(handle.agent, &agent);
  EXPECT_EQ(handle.id, 1);
  EXPECT_TRUE(agent.started());
  TraceBuffer* buffer = agent.controller()->buffer();
  ASSERT_NE(buffer, nullptr);
  const uv_thread_t self = uv_thread_self();
  EXPECT_FALSE(uv_thread_equal(&first.initialized_on, &self));

  EXPECT_EQ(agent.AddClient({"b"}, std::make_unique<RecordingSink>(), TraceAgent::kWithDefaults).id,
            2);
  EXPECT_EQ(agent.controller()->buffer(), buffer);
  EXPECT_TRUE(Records(&agent, "a"));
  EXPECT_TRUE(Records(&agent, "x,b"));  // a group records when one of its categories does
  EXPECT_FALSE(Records(&agent, "c"));
  EXPECT_TRUE(Records(&agent, "__metadata"));
}

TEST(TraceAgent, CategoriesAreCountedAndUnitedAcrossClients) {
  TraceAgent agent;
  EXPECT_EQ(agent.EnabledCategoriesText(), "");
  const int32_t one =
      agent.AddClient({"b", "a"}, std::make_unique<RecordingSink>(), TraceAgent::kWithDefaults).id;
  const int32_t two =
      agent.AddClient({"c", "b"}, std::make_unique<RecordingSink>(), TraceAgent::kWithDefaults).id;
  EXPECT_EQ(agent.EnabledCategoriesText(), "a,b,c");

  agent.Enable(one, {"x"});
  agent.Enable(one, {"x"});
  agent.Disable(one, {"x"});
  EXPECT_TRUE(Records(&agent, "x"));
  agent.Disable(one, {"x"});
  EXPECT_FALSE(Records(&agent, "x"));

  agent.Disconnect(two);
  EXPECT_EQ(agent.EnabledCategoriesText(), "a,b");
  EXPECT_FALSE(Records(&agent, "c"));
  // An entry emptied by disabling still counts: tracing keeps running.
  agent.Disable(one, {"a", "b"});
  EXPECT_TRUE(agent.controller()->IsTracing());
  agent.Disconnect(one);
  EXPECT_FALSE(agent.controller()->IsTracing());
  agent.Disconnect(one);  // a second time does nothing
}

TEST(TraceAgent, DefaultCategoriesChangeWithoutARestartAndJoinTheNextDefaultClient) {
  TraceAgent agent;
  CountingObserver observer;
  agent.controller()->AddTraceStateObserver(&observer);
  agent.AddClient({"a"}, std::make_unique<RecordingSink>(), TraceAgent::kWithDefaults);
  const int restarts = observer.disabled;
  agent.Enable(TraceAgent::kDefaultClient, {"d"});
  EXPECT_EQ(observer.disabled, restarts);
  EXPECT_FALSE(Records(&agent, "d"));  // listed, but not recording until a restart
  EXPECT_EQ(agent.EnabledCategoriesText(), "a,d");

  const int32_t with_defaults =
      agent.AddClient({}, std::make_unique<RecordingSink>(), TraceAgent::kWithDefaults).id;
  const int32_t own =
      agent.AddClient({"e"}, std::make_unique<RecordingSink>(), TraceAgent::kOwnCategoriesOnly).id;
  EXPECT_TRUE(Records(&agent, "d"));
  // The client added with the defaults keeps them when they change.
  agent.Disable(TraceAgent::kDefaultClient, {"d"});
  agent.Enable(own, {"f"});
  EXPECT_TRUE(Records(&agent, "d"));
  agent.Disconnect(with_defaults);
  EXPECT_FALSE(Records(&agent, "d"));
  agent.controller()->RemoveTraceStateObserver(&observer);
}

TEST(TraceAgent, EveryFlushRepeatsTheMetadataIntoEveryClient) {
  TraceAgent agent;
  Received first, second;
  agent.AddClient({"a"}, std::make_unique<RecordingSink>(&first), TraceAgent::kWithDefaults);
  agent.AddClient({"a"}, std::make_unique<RecordingSink>(&second), TraceAgent::kWithDefaults);
  TraceController* controller = agent.controller();
  const char* names[] = {"name"};
  const uint8_t types[] = {kTraceArgTypeCopyString};
  std::string title = "worker";
  const uint64_t values[] = {reinterpret_cast<uint64_t>(title.c_str())};
  controller->AddMetadataEvent(controller->GetCategoryGroupEnabled("__metadata"), "thread_name", 1,
                               names, types, values, nullptr, kTraceEventFlagNone);
  title = "changed";  // the event kept its own copy
  agent.Flush(true);
  agent.Flush(false);
  for (Received* received : {&first, &second}) {
    std::lock_guard<std::mutex> lock(received->mutex);
    EXPECT_EQ(received->metadata, (std::vector<std::string>{"thread_name", "thread_name"}));
  }
}

// Eight threads emit through the controller while the buffer's halves fill
// and are flushed on the agent thread; at the end every event was delivered
// exactly once, or counted as dropped.
TEST(TraceAgent, EventsOfManyThreadsArriveOnceOrAreCountedDropped) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 20000;  // more than both halves hold
  TraceAgent agent;
  Received received;
  const int32_t id = agent
                         .AddClient({"stress"}, std::make_unique<RecordingSink>(&received),
                                    TraceAgent::kWithDefaults)
                         .id;
  TraceController* controller = agent.controller();
  const uint8_t* flag = controller->GetCategoryGroupEnabled("stress");
  std::atomic<int> accepted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const uint64_t event_id = static_cast<uint64_t>(t) * kPerThread + i;
        if (controller->AddTraceEvent(kTracePhaseInstant, flag, "tick", nullptr, event_id, 0, 0,
                                      nullptr, nullptr, nullptr, nullptr,
                                      kTraceEventFlagHasId) != 0) {
          accepted.fetch_add(1, std::memory_order_relaxed);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  auto* buffer = static_cast<TraceEventBuffer*>(controller->buffer());
  agent.Disconnect(id);  // flushes what is left

  std::lock_guard<std::mutex> lock(received.mutex);
  uint64_t delivered = 0;
  for (const auto& entry : received.ids) {
    EXPECT_EQ(entry.second, 1) << "event " << entry.first;
    EXPECT_LT(entry.first, static_cast<uint64_t>(kThreads) * kPerThread);
    delivered += static_cast<uint64_t>(entry.second);
  }
  EXPECT_EQ(delivered + buffer->dropped(), static_cast<uint64_t>(kThreads) * kPerThread);
  // An accepted event may still be dropped: a flush found it half filled.
  EXPECT_LE(delivered, static_cast<uint64_t>(accepted.load()));
}

}  // namespace
}  // namespace fesk
