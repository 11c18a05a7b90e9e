// The layer under the collector's harder moments: incremental marking in
// progress while handles change from weak to strong, a compacting collection
// inside a host callback, and host callbacks that change the list they are
// called from. Each test first shows that the collector did what the test
// relies on (marking was in progress, objects moved), then what the layer
// made of it.
#include <cstring>
#include <memory>
#include <vector>

#include "engine/engine_test.h"
#include "engine/gc_testing.h"

using namespace engine;

namespace {

// These tests run their own collections at chosen moments; a stress mode's
// collections would run first and leave them nothing to show.
class CollectorTest : public EngineTest {
 protected:
  void SetUp() override {
    stress_ = gc_testing::GetGCStress();
    gc_testing::SetGCStress(gc_testing::GCStress::kOff);
    EngineTest::SetUp();
  }
  void TearDown() override {
    gc_testing::FinishCollection(isolate());
    EngineTest::TearDown();
    gc_testing::SetGCStress(stress_);
  }

 private:
  gc_testing::GCStress stress_ = gc_testing::GCStress::kOff;
};

// An external buffer whose deleter tells when the engine let go of it.
struct Tracked {
  bool deleted = false;
  bool weak_fired = false;
  Global<ArrayBuffer> weak;
};

Global<ArrayBuffer> NewTrackedBuffer(Isolate* isolate, Tracked* tracked) {
  HandleScope scope(isolate);
  void* data = malloc(64);
  memset(data, 7, 64);
  std::shared_ptr<BackingStore> store = ArrayBuffer::NewBackingStore(
      data, 64,
      [](void* bytes, size_t, void* deleter_data) {
        free(bytes);
        static_cast<Tracked*>(deleter_data)->deleted = true;
      },
      tracked);
  return Global<ArrayBuffer>(isolate, ArrayBuffer::New(isolate, store).ToLocalChecked());
}

// Every way a weak value becomes strong again, while the collector is
// marking: the object was unmarked when marking began, so only the read
// barrier keeps it from being swept while the strong handle names it.
TEST_F(CollectorTest, WeakToStrongDuringIncrementalMarkingKeepsTheObject) {
  enum class Promote { kClearWeak, kCopyConstructor, kResetFromGlobal };
  for (Promote how : {Promote::kClearWeak, Promote::kCopyConstructor, Promote::kResetFromGlobal}) {
    SCOPED_TRACE(static_cast<int>(how));
    Tracked tracked;
    tracked.weak = NewTrackedBuffer(isolate(), &tracked);
    tracked.weak.SetWeak(
        &tracked,
        [](const WeakCallbackInfo<Tracked>& info) {
          info.GetParameter()->weak_fired = true;
          info.GetParameter()->weak.Reset();
        },
        WeakCallbackType::kParameter);

    gc_testing::StartIncrementalMarking(isolate());
    ASSERT_TRUE(gc_testing::IsIncrementalMarking(isolate()));
    Global<ArrayBuffer> strong;
    switch (how) {
      case Promote::kClearWeak:
        EXPECT_EQ(tracked.weak.ClearWeak<Tracked>(), &tracked);
        strong = std::move(tracked.weak);
        break;
      case Promote::kCopyConstructor: {
        Global<ArrayBuffer> copy(isolate(), tracked.weak);
        strong = std::move(copy);
        break;
      }
      case Promote::kResetFromGlobal:
        strong.Reset(isolate(), tracked.weak);
        break;
    }
    gc_testing::FinishCollection(isolate());
    FullGC();

    EXPECT_FALSE(tracked.deleted);
    EXPECT_FALSE(tracked.weak_fired);
    {
      HandleScope scope(isolate());
      Local<ArrayBuffer> buffer = strong.Get(isolate());
      ASSERT_EQ(buffer->ByteLength(), 64u);
      EXPECT_EQ(static_cast<unsigned char*>(buffer->Data())[63], 7);
    }
    strong.Reset();
    tracked.weak.Reset();
    FullGC();
    EXPECT_TRUE(tracked.deleted);
  }
}

// A compacting collection inside the query callback moves the proxy; the
// getter that runs next must still get the proxy as its receiver.
struct MoveCount {
  int queries = 0;
  int moved = 0;
  int getters = 0;
  int stale_receivers = 0;
};
MoveCount* g_moves = nullptr;

TEST_F(CollectorTest, InterceptorReceiverFollowsTheProxyAcrossACompaction) {
  MoveCount moves;
  g_moves = &moves;
  Local<ObjectTemplate> tmpl = ObjectTemplate::New(isolate());
  tmpl->SetHandler(NamedPropertyHandlerConfiguration(
      [](Local<Name>, const PropertyCallbackInfo<Value>& info) {
        ++g_moves->getters;
        if (info.This() != info.Holder()) ++g_moves->stale_receivers;
        info.GetReturnValue().Set(42);
      },
      nullptr,
      [](Local<Name>, const PropertyCallbackInfo<Integer>& info) {
        ++g_moves->queries;
        uintptr_t before = gc_testing::AddressOf(info.Holder());
        info.GetIsolate()->RequestGarbageCollectionForTesting(
            Isolate::GarbageCollectionType::kFull);
        if (gc_testing::AddressOf(info.Holder()) != before) ++g_moves->moved;
        info.GetReturnValue().Set(int32_t{None});
      }));
  Local<Function> describe =
      Run("(o) => Object.getOwnPropertyDescriptor(o, 'x').value").ToLocalChecked().As<Function>();

  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    HandleScope scope(isolate());
    // The object is the last of a hundred kept out of 2,000 of its kind, so
    // the collection finds its arena nearly empty and compacts it away.
    std::vector<Global<Object>> population;
    for (int i = 0; i < 2000; ++i) {
      HandleScope inner(isolate());
      Local<Object> made = tmpl->NewInstance(context()).ToLocalChecked();
      if (i % 20 == 0) population.emplace_back(isolate(), made);
    }
    Local<Object> kept = population.back().Get(isolate());
    Local<Value> arg = kept;
    Local<Value> value = describe->Call(context(), Undefined(isolate()), 1, &arg).ToLocalChecked();
    EXPECT_EQ(value->Int32Value(context()).FromJust(), 42);
  }
  g_moves = nullptr;
  EXPECT_EQ(moves.queries, kRounds);
  EXPECT_EQ(moves.getters, kRounds);
  EXPECT_GT(moves.moved, kRounds / 2);
  EXPECT_EQ(moves.stale_receivers, 0);
}

// A listener that removes listeners (itself and those after it) while the
// layer is walking the list: every listener present when the exception was
// reported is called once, none of the removed ones ever again.
struct ListenerLog {
  std::vector<int> calls;
};
ListenerLog* g_log = nullptr;

void First(Local<Message>, Local<Value>);
void Second(Local<Message>, Local<Value> data) {
  g_log->calls.push_back(2);
  (void)data;
}
void Third(Local<Message>, Local<Value>) { g_log->calls.push_back(3); }
void First(Local<Message>, Local<Value>) {
  g_log->calls.push_back(1);
  Isolate* isolate = Isolate::GetCurrent();
  isolate->RemoveMessageListeners(Second);
  isolate->RemoveMessageListeners(Third);
  isolate->RemoveMessageListeners(First);
  isolate->AddMessageListener(Third);
}

TEST_F(CollectorTest, ListenerThatRemovesListenersLeavesTheWalkIntact) {
  ListenerLog log;
  g_log = &log;
  isolate()->AddMessageListener(First);
  for (int i = 0; i < 8; ++i) {
    isolate()->AddMessageListener(Second, Integer::New(isolate(), i));
  }
  isolate()->AddMessageListener(Third, Str("third's data"));

  isolate()->ThrowError("first report");
  std::vector<int> expected = {1, 2, 2, 2, 2, 2, 2, 2, 2, 3};
  EXPECT_EQ(log.calls, expected);

  log.calls.clear();
  isolate()->ThrowError("second report");
  EXPECT_EQ(log.calls, std::vector<int>{3});
  isolate()->RemoveMessageListeners(Third);
  g_log = nullptr;
}

// An incremental collection finds weak objects dead in one slice and goes on
// for more slices, between which script and the loop run. After every slice
// each weak handle is either still weak (its object alive) or has had its
// first pass (which Reset it): none is left dead with its callback waiting,
// reading as undefined. (Reading a value would mark it: the check looks at
// the handle's state only.)
TEST_F(CollectorTest, AWeakObjectSweptInASliceHasItsFirstPassByTheSliceEnd) {
  constexpr int kCount = 500;
  struct Entry {
    Global<Object> handle;
    bool called = false;
  };
  std::vector<std::unique_ptr<Entry>> entries;
  {
    HandleScope scope(isolate());
    for (int i = 0; i < kCount; ++i) {
      auto entry = std::make_unique<Entry>();
      entry->handle.Reset(isolate(), Object::New(isolate()));
      entry->handle.SetWeak(
          entry.get(),
          [](const WeakCallbackInfo<Entry>& info) {
            info.GetParameter()->called = true;
            info.GetParameter()->handle.Reset();
          },
          WeakCallbackType::kParameter);
      entries.push_back(std::move(entry));
    }
  }
  // Garbage that the main thread finalises itself, in steps the slice's work
  // budget counts, so that the sweeping goes on for many slices after the
  // weak handles are swept: maps, which the engine finalises on the main
  // thread once they are tenured. (Plain objects are finalised by a helper
  // thread; the slices that merely wait for it are as many as the machine's
  // load makes them, and may be none.) Held through a minor collection, so
  // that they are tenured before marking begins (what the nursery promotes
  // while the collector marks counts as alive for that collection), and let
  // go before it.
  {
    HandleScope outer(isolate());
    Local<Array> garbage = Array::New(isolate(), 100000);
    for (uint32_t i = 0; i < 100000; ++i) {
      HandleScope inner(isolate());
      ASSERT_TRUE(garbage->Set(context(), i, Map::New(isolate())).FromMaybe(false));
    }
    MinorGC();
  }
  gc_testing::StartIncrementalMarking(isolate());
  ASSERT_TRUE(gc_testing::IsIncrementalMarking(isolate()));
  int slices_after_first_pass = 0;
  for (int slice = 0; slice < 100000 && gc_testing::CollectionSlice(isolate()); ++slice) {
    bool any_called = false;
    for (const auto& entry : entries) {
      any_called = any_called || entry->called;
      ASSERT_TRUE(entry->called || entry->handle.IsWeak()) << "after slice " << slice;
    }
    if (any_called) ++slices_after_first_pass;
  }
  for (const auto& entry : entries) ASSERT_TRUE(entry->called);
  // The collection went on after the slice that found them dead: the test
  // saw the window it is about.
  EXPECT_GT(slices_after_first_pass, 1);
}

}  // namespace
