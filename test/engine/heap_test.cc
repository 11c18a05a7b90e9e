// Heap: GC callbacks see minor and major collections with their type and
// filter, statistics are consistent and follow what the isolate holds, and
// external memory reaches the engine's collection scheduling.
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine_test.h"
#include "engine/gc_testing.h"

using namespace engine;

namespace {

class HeapTest : public EngineTest {};

struct GCEvent {
  char phase;  // 'p' prologue, 'e' epilogue
  GCType type;
  GCCallbackFlags flags;
};

void RecordPrologue(Isolate*, GCType type, GCCallbackFlags flags, void* data) {
  static_cast<std::vector<GCEvent>*>(data)->push_back({'p', type, flags});
}
void RecordEpilogue(Isolate*, GCType type, GCCallbackFlags flags, void* data) {
  static_cast<std::vector<GCEvent>*>(data)->push_back({'e', type, flags});
}

std::string Describe(const std::vector<GCEvent>& events) {
  std::string text;
  for (const GCEvent& e : events) {
    text += e.phase;
    text += e.type == kGCTypeScavenge ? "minor " : e.type == kGCTypeMarkSweepCompact ? "major " : "? ";
  }
  return text;
}

TEST_F(HeapTest, CallbacksSeeMinorAndMajorCollectionsWithoutNesting) {
  std::vector<GCEvent> all, minor_only;
  isolate()->AddGCPrologueCallback(RecordPrologue, &all);
  isolate()->AddGCEpilogueCallback(RecordEpilogue, &all);
  isolate()->AddGCPrologueCallback(RecordPrologue, &minor_only, kGCTypeScavenge);

  MinorGC();
  EXPECT_EQ(Describe(all), "pminor eminor ");
  all.clear();
  // The nursery is emptied as part of a major collection, not reported apart.
  HandleScope scope(isolate());
  ASSERT_FALSE(Run("globalThis.a = []; for (let i = 0; i < 1000; i++) a.push({i})").IsEmpty());
  FullGC();
  EXPECT_EQ(Describe(all), "pmajor emajor ");
  EXPECT_EQ(all[0].flags & kGCCallbackFlagForced, kGCCallbackFlagForced);
  all.clear();
  isolate()->LowMemoryNotification();
  ASSERT_EQ(Describe(all), "pmajor emajor ");
  EXPECT_NE(all[1].flags & kGCCallbackFlagCollectAllAvailableGarbage, 0);
  EXPECT_EQ(Describe(minor_only), "pminor ");

  isolate()->RemoveGCPrologueCallback(RecordPrologue, &all);
  isolate()->RemoveGCEpilogueCallback(RecordEpilogue, &all);
  all.clear();
  MinorGC();
  FullGC();
  EXPECT_EQ(Describe(all), "");
  EXPECT_EQ(Describe(minor_only), "pminor pminor ");
  isolate()->RemoveGCPrologueCallback(RecordPrologue, &minor_only);
}

void ExpectSane(const HeapStatistics& s) {
  EXPECT_GT(s.used_heap_size(), 0u);
  EXPECT_LE(s.used_heap_size(), s.total_heap_size());
  EXPECT_LE(s.total_heap_size(), s.heap_size_limit());
  EXPECT_EQ(s.total_available_size(), s.heap_size_limit() - s.used_heap_size());
  EXPECT_GT(s.malloced_memory(), 0u);
  EXPECT_LE(s.malloced_memory(), s.peak_malloced_memory());
  EXPECT_LE(s.used_global_handles_size(), s.total_global_handles_size());
}

// On an isolate of its own (one per thread), to give it a heap limit.
void CheckStatistics() {
  Isolate::CreateParams params;
  params.max_heap_size_bytes = size_t{256} * 1024 * 1024;
  Isolate* iso = Isolate::New(params);
  ASSERT_NE(iso, nullptr);
  {
    Isolate::Scope isolate_scope(iso);
    HandleScope scope(iso);
    Local<Context> context = Context::New(iso);
    context->Enter();

    HeapStatistics before;
    iso->GetHeapStatistics(&before);
    ExpectSane(before);
    EXPECT_EQ(before.heap_size_limit(), params.max_heap_size_bytes);
    EXPECT_EQ(before.number_of_native_contexts(), 1u);
    EXPECT_EQ(before.external_memory(), 0u);

    ASSERT_EQ(iso->NumberOfHeapSpaces(), 2u);
    size_t space_total = 0, space_used = 0;
    for (size_t i = 0; i < iso->NumberOfHeapSpaces(); ++i) {
      HeapSpaceStatistics space;
      ASSERT_TRUE(iso->GetHeapSpaceStatistics(&space, i));
      EXPECT_EQ(space.space_used_size() + space.space_available_size(), space.space_size());
      space_total += space.space_size();
      space_used += space.space_used_size();
    }
    HeapSpaceStatistics none;
    EXPECT_FALSE(iso->GetHeapSpaceStatistics(&none, 2));

    // 8 MiB of objects kept alive show in the tenured heap after collection;
    // a second context and external memory show too.
    Local<Context> second = Context::New(iso);
    Global<Value> kept;
    {
      ScriptOrigin origin(iso, String::NewFromUtf8(iso, "heap.js").ToLocalChecked());
      Local<String> source =
          String::NewFromUtf8(iso, "const a = []; for (let i = 0; i < 200000; i++) "
                                   "a.push({i, s: 'x' + i}); a")
              .ToLocalChecked();
      kept.Reset(iso, Script::Compile(context, source, &origin).ToLocalChecked()
                          ->Run(context).ToLocalChecked());
    }
    iso->RequestGarbageCollectionForTesting(Isolate::GarbageCollectionType::kFull);
    EXPECT_EQ(iso->AdjustAmountOfExternalAllocatedMemory(1 << 20), 1 << 20);
    HeapStatistics after;
    iso->GetHeapStatistics(&after);
    ExpectSane(after);
    EXPECT_GT(after.used_heap_size(), before.used_heap_size() + 8 * 1024 * 1024);
    EXPECT_EQ(after.number_of_native_contexts(), 2u);
    EXPECT_EQ(after.external_memory(), 1u << 20);
    EXPECT_EQ(iso->AdjustAmountOfExternalAllocatedMemory(-(1 << 20)), 0);
    EXPECT_EQ(space_total, before.total_heap_size());
    EXPECT_EQ(space_used, before.used_heap_size());
    (void)second;
    context->Exit();
  }
  iso->Dispose();
}

TEST_F(HeapTest, StatisticsAreConsistentAndFollowTheHeap) {
  std::thread(CheckStatistics).join();
}

TEST_F(HeapTest, ExternalMemoryMakesTheEngineCollect) {
  std::vector<GCEvent> events;
  isolate()->AddGCPrologueCallback(RecordPrologue, &events, kGCTypeMarkSweepCompact);
  // Nothing else in this test allocates enough to need a major collection.
  isolate()->AdjustAmountOfExternalAllocatedMemory(int64_t{1} << 30);
  ASSERT_FALSE(Run("for (let i = 0; i < 1e6; i++) {}").IsEmpty());
  EXPECT_FALSE(events.empty());
  isolate()->AdjustAmountOfExternalAllocatedMemory(-(int64_t{1} << 30));
  isolate()->RemoveGCPrologueCallback(RecordPrologue, &events);
}

// A native object that holds external memory until its script object is
// collected, as the host's binding objects do.
struct ExternalHolder {
  static constexpr int64_t kBytes = 256 * 1024;
  static int64_t outstanding;
  static int64_t most_outstanding;
  Global<Object> handle;
};
int64_t ExternalHolder::outstanding = 0;
int64_t ExternalHolder::most_outstanding = 0;

void MakeExternalHolder(const FunctionCallbackInfo<Value>& info) {
  Isolate* isolate = info.GetIsolate();
  auto* holder = new ExternalHolder();
  holder->handle.Reset(isolate, Object::New(isolate));
  holder->handle.SetWeak(
      holder,
      [](const WeakCallbackInfo<ExternalHolder>& info) {
        ExternalHolder* self = info.GetParameter();
        self->handle.Reset();
        ExternalHolder::outstanding -= ExternalHolder::kBytes;
        info.GetIsolate()->AdjustAmountOfExternalAllocatedMemory(-ExternalHolder::kBytes);
        delete self;
      },
      WeakCallbackType::kParameter);
  ExternalHolder::outstanding += ExternalHolder::kBytes;
  ExternalHolder::most_outstanding =
      std::max(ExternalHolder::most_outstanding, ExternalHolder::outstanding);
  isolate->AdjustAmountOfExternalAllocatedMemory(ExternalHolder::kBytes);
}

// Objects freed by weak callbacks after each collection: the collections
// keep coming as such objects are made, so what they hold stays bounded
// (2 GiB made over the run, never more than a small part of it held).
TEST_F(HeapTest, ExternalMemoryFreedAfterCollectionsKeepsThemComing) {
  // The stress modes' own collections would hide the scheduling looked at.
  const gc_testing::GCStress stress = gc_testing::GetGCStress();
  gc_testing::SetGCStress(gc_testing::GCStress::kOff);
  ExternalHolder::outstanding = 0;
  ExternalHolder::most_outstanding = 0;
  context()
      ->Global()
      ->Set(context(), Str("makeHolder"),
            Function::New(context(), MakeExternalHolder).ToLocalChecked())
      .Check();
  ASSERT_FALSE(Run("for (let i = 0; i < 8192; i++) makeHolder();").IsEmpty());
  EXPECT_LT(ExternalHolder::most_outstanding, int64_t{256} << 20);
  FullGC();
  EXPECT_EQ(ExternalHolder::outstanding, 0);
  gc_testing::SetGCStress(stress);
}

std::vector<std::string>* oom_reports = nullptr;
void RecordOutOfMemory(const char* location, bool is_heap_oom) {
  oom_reports->push_back(std::string(location) + (is_heap_oom ? " (heap)" : ""));
}

// A failed engine allocation reaches the OOM handler before script can catch
// the exception it makes; the handler here returns, so the script sees it.
void CheckOutOfMemoryReachesHandler() {
  Isolate::CreateParams params;
  params.max_heap_size_bytes = size_t{16} * 1024 * 1024;
  Isolate* iso = Isolate::New(params);
  ASSERT_NE(iso, nullptr);
  std::vector<std::string> reports;
  oom_reports = &reports;
  {
    Isolate::Scope isolate_scope(iso);
    HandleScope scope(iso);
    iso->SetOOMErrorHandler(RecordOutOfMemory);
    Local<Context> context = Context::New(iso);
    context->Enter();
    ScriptOrigin origin(iso, String::NewFromUtf8(iso, "oom.js").ToLocalChecked());
    Local<String> source =
        String::NewFromUtf8(iso, "let a = []; let caught = false;"
                                 "try { for (;;) a.push({ b: [1, 2, 3] }); } catch (e) { caught = true; }"
                                 "a = null; caught")
            .ToLocalChecked();
    TryCatch try_catch(iso);
    Local<Value> result;
    if (Script::Compile(context, source, &origin).ToLocalChecked()->Run(context).ToLocal(&result)) {
      EXPECT_TRUE(result->IsTrue());
    }
    context->Exit();
  }
  iso->Dispose();
  oom_reports = nullptr;
  bool engine_report = false;
  for (const std::string& r : reports) {
    if (r == "Allocation failed in the engine (heap)") engine_report = true;
  }
  EXPECT_TRUE(engine_report) << reports.size() << " reports";
}

TEST_F(HeapTest, AFailedEngineAllocationReachesTheOutOfMemoryHandler) {
  std::thread(CheckOutOfMemoryReachesHandler).join();
}

}  // namespace
