// Weak handles: callbacks fire once, after the collection, only for objects
// nothing else holds; survivors' weak handles follow their objects when the
// collector moves them; a handle made weak without a callback empties itself
// wherever it has been moved to.
#include <memory>
#include <vector>

#include "engine/engine_test.h"
#include "engine/gc_testing.h"

using namespace engine;

namespace {

class WeakTest : public EngineTest {
 protected:
  // An object with `i` set, made in its own scope so no Local keeps it.
  Global<Object> NewObject(int i) {
    HandleScope scope(isolate());
    Local<Object> obj = Object::New(isolate());
    obj->Set(context(), Str("i"), Integer::New(isolate(), i)).Check();
    return Global<Object>(isolate(), obj);
  }

  int ReadI(const Global<Object>& handle) {
    HandleScope scope(isolate());
    Local<Value> v = handle.Get(isolate())->Get(context(), Str("i")).ToLocalChecked();
    return static_cast<int>(v.As<Integer>()->Value());
  }
};

// A native object whose script object is held weakly.
struct Native {
  Global<Object> handle;
  int first_pass = 0;
  static int deleted;
  ~Native() { ++deleted; }
};
int Native::deleted = 0;

struct GCCount {
  int prologues = 0;
  int epilogues = 0;
};

void CountPrologue(Isolate*, GCType, GCCallbackFlags, void* data) {
  ++static_cast<GCCount*>(data)->prologues;
}
void CountEpilogue(Isolate*, GCType, GCCallbackFlags, void* data) {
  ++static_cast<GCCount*>(data)->epilogues;
}
GCCount* g_major = nullptr;

void SecondPass(const WeakCallbackInfo<Native>& info) { delete info.GetParameter(); }

void FirstPass(const WeakCallbackInfo<Native>& info) {
  ++info.GetParameter()->first_pass;
  info.GetParameter()->handle.Reset();
  info.SetSecondPassCallback(SecondPass);
}

TEST_F(WeakTest, CallbackFiresOnceAfterCollectionAndNeverWhileHeld) {
  Native::deleted = 0;

  // Held by a Global, then only by script, then by nothing.
  auto* native = new Native();
  native->handle = NewObject(1);
  Global<Object> strong(isolate(), native->handle);
  native->handle.SetWeak(native, FirstPass, WeakCallbackType::kParameter);
  EXPECT_TRUE(native->handle.IsWeak());
  FullGC();
  MinorGC();
  FullGC();
  EXPECT_EQ(native->first_pass, 0);
  {
    HandleScope scope(isolate());
    context()->Global()->Set(context(), Str("kept"), strong.Get(isolate())).Check();
  }
  strong.Reset();
  FullGC();
  EXPECT_EQ(native->first_pass, 0);
  EXPECT_EQ(ReadI(native->handle), 1);

  ASSERT_FALSE(Run("kept = undefined").IsEmpty());
  FullGC();
  // The forced collection ran the second pass too, which deleted it.
  EXPECT_EQ(Native::deleted, 1);
  FullGC();
  EXPECT_EQ(Native::deleted, 1);
}

// Template instances own a native object through internal field 0; a
// kInternalFields weak handle hands the fields to the callback, which deletes
// the native object. Plain instances and interceptor proxies alike.
struct Wrapped {
  Global<Object> handle;
};
int g_wrapped_deleted = 0;
bool g_deleted_inside_collection = false;

void DeleteWrapped(const WeakCallbackInfo<Wrapped>& info) {
  auto* self = static_cast<Wrapped*>(info.GetInternalField(0));
  EXPECT_EQ(self, info.GetParameter());
  EXPECT_EQ(info.GetInternalField(1), &g_wrapped_deleted);
  if (g_major->prologues != g_major->epilogues) g_deleted_inside_collection = true;
  self->handle.Reset();
  ++g_wrapped_deleted;
  delete self;
}

TEST_F(WeakTest, NativeObjectIsDeletedOnceAndOutsideTheCollector) {
  GCCount major;
  g_major = &major;
  isolate()->AddGCPrologueCallback(CountPrologue, &major, kGCTypeMarkSweepCompact);
  isolate()->AddGCEpilogueCallback(CountEpilogue, &major, kGCTypeMarkSweepCompact);
  g_wrapped_deleted = 0;
  Local<ObjectTemplate> plain = ObjectTemplate::New(isolate());
  plain->SetInternalFieldCount(2);
  Local<ObjectTemplate> intercepted = ObjectTemplate::New(isolate());
  intercepted->SetInternalFieldCount(2);
  intercepted->SetHandler(NamedPropertyHandlerConfiguration(
      [](Local<Name>, const PropertyCallbackInfo<Value>&) {}));
  constexpr int kEach = 100;
  for (int i = 0; i < 2 * kEach; ++i) {
    HandleScope scope(isolate());
    Local<Object> obj = (i < kEach ? plain : intercepted)->NewInstance(context()).ToLocalChecked();
    auto* wrapped = new Wrapped();
    obj->SetAlignedPointerInInternalField(0, wrapped);
    obj->SetAlignedPointerInInternalField(1, &g_wrapped_deleted);
    wrapped->handle.Reset(isolate(), obj);
    wrapped->handle.SetWeak(wrapped, DeleteWrapped, WeakCallbackType::kInternalFields);
  }
  MinorGC();
  FullGC();
  EXPECT_EQ(g_wrapped_deleted, 2 * kEach);
  EXPECT_FALSE(g_deleted_inside_collection);
  FullGC();
  EXPECT_EQ(g_wrapped_deleted, 2 * kEach);
  isolate()->RemoveGCPrologueCallback(CountPrologue, &major);
  isolate()->RemoveGCEpilogueCallback(CountEpilogue, &major);
}

// Template instances start young, as plain objects do: the first minor
// collection moves every one a handle still holds, a weak handle included,
// and their fields and weak callbacks follow them to the tenured heap. (An
// instance made in the tenured heap would stay there until a full
// collection, and so would everything script stored on it.)
TEST_F(WeakTest, InstancesStartYoungAndTheirWeakHandlesFollowThem) {
  GCCount major;
  g_major = &major;
  isolate()->AddGCPrologueCallback(CountPrologue, &major, kGCTypeMarkSweepCompact);
  isolate()->AddGCEpilogueCallback(CountEpilogue, &major, kGCTypeMarkSweepCompact);
  g_wrapped_deleted = 0;
  g_deleted_inside_collection = false;
  Local<ObjectTemplate> tmpl = ObjectTemplate::New(isolate());
  tmpl->SetInternalFieldCount(3);
  constexpr int kCount = 50;
  std::vector<Wrapped*> natives;
  std::vector<uintptr_t> before;
  Global<Object> strong;
  for (int i = 0; i < kCount; ++i) {
    HandleScope scope(isolate());
    Local<Object> obj = tmpl->NewInstance(context()).ToLocalChecked();
    auto* wrapped = new Wrapped();
    obj->SetAlignedPointerInInternalField(0, wrapped);
    obj->SetAlignedPointerInInternalField(1, &g_wrapped_deleted);
    obj->SetInternalField(2, Str("field"));
    wrapped->handle.Reset(isolate(), obj);
    wrapped->handle.SetWeak(wrapped, DeleteWrapped, WeakCallbackType::kInternalFields);
    if (i == 0) strong.Reset(isolate(), obj);
    natives.push_back(wrapped);
    before.push_back(gc_testing::AddressOf(obj));
  }
  MinorGC();
  int moved = 0;
  for (int i = 0; i < kCount; ++i) {
    HandleScope scope(isolate());
    Local<Object> obj = natives[i]->handle.Get(isolate());
    moved += gc_testing::AddressOf(obj) != before[i];
    ASSERT_EQ(obj->GetAlignedPointerFromInternalField(0), natives[i]);
    ASSERT_EQ(Utf8(obj->GetInternalField(2)), "field");
  }
  EXPECT_EQ(moved, kCount) << "instances were made in the tenured heap";
  FullGC();
  EXPECT_EQ(g_wrapped_deleted, kCount - 1);
  EXPECT_FALSE(g_deleted_inside_collection);
  strong.Reset();
  FullGC();
  EXPECT_EQ(g_wrapped_deleted, kCount);
  isolate()->RemoveGCPrologueCallback(CountPrologue, &major);
  isolate()->RemoveGCEpilogueCallback(CountEpilogue, &major);
}

// Strong handles are roots of every collection, weak ones of minor
// collections, and none writes its value through the engine's store
// buffer. Young objects held strongly, weakly, weakly and strong again, and handles freed
// while weak (their nodes then reused for other young objects), all before
// any minor collection: one minor collection keeps and moves what is held
// and the full one after it finds only the weak one's object dead.
TEST_F(WeakTest, YoungObjectsAcrossStrongWeakAndFreedHandles) {
  constexpr int kCount = 200;
  struct Entry {
    Global<Object> handle;
    int fired = 0;
    uintptr_t before = 0;
  };
  auto fire = [](const WeakCallbackInfo<Entry>& info) {
    ++info.GetParameter()->fired;
    info.GetParameter()->handle.Reset();
  };
  enum Kind { kStrong, kWeak, kWeakThenStrong, kFreedWhileWeak, kKinds };
  std::vector<std::unique_ptr<Entry>> entries;
  for (int i = 0; i < kCount; ++i) {
    auto entry = std::make_unique<Entry>();
    entry->handle = NewObject(i);
    {
      HandleScope scope(isolate());
      entry->before = gc_testing::AddressOf(entry->handle.Get(isolate()));
    }
    if (i % kKinds != kStrong) {
      entry->handle.SetWeak(entry.get(), fire, WeakCallbackType::kParameter);
    }
    if (i % kKinds == kWeakThenStrong) entry->handle.ClearWeak();
    if (i % kKinds == kFreedWhileWeak) entry->handle.Reset();
    entries.push_back(std::move(entry));
  }
  std::vector<Global<Object>> reused;
  for (int i = 0; i < kCount / kKinds; ++i) reused.push_back(NewObject(kCount + i));

  MinorGC();
  int moved = 0;
  for (int i = 0; i < kCount; ++i) {
    const Entry& e = *entries[i];
    if (i % kKinds == kFreedWhileWeak) {
      ASSERT_TRUE(e.handle.IsEmpty()) << i;
      continue;
    }
    ASSERT_EQ(ReadI(e.handle), i) << i;
    ASSERT_EQ(e.fired, 0) << i;
    HandleScope scope(isolate());
    moved += gc_testing::AddressOf(e.handle.Get(isolate())) != e.before;
  }
  if (gc_testing::GetGCStress() == gc_testing::GCStress::kOff) {
    EXPECT_EQ(moved, kCount / kKinds * 3) << "a young object held by a handle stayed put";
  }
  for (int i = 0; i < kCount / kKinds; ++i) ASSERT_EQ(ReadI(reused[i]), kCount + i);

  FullGC();
  for (int i = 0; i < kCount; ++i) {
    const Entry& e = *entries[i];
    switch (i % kKinds) {
      case kWeak:
        ASSERT_EQ(e.fired, 1) << i;
        ASSERT_TRUE(e.handle.IsEmpty()) << i;
        break;
      case kStrong:
      case kWeakThenStrong:
        ASSERT_EQ(ReadI(e.handle), i) << i;
        break;
      default:
        ASSERT_EQ(e.fired, 0) << i;
    }
  }
}

// Half of the objects stay reachable from script; the compacting collection
// moves the survivors, and their weak handles must follow.
TEST_F(WeakTest, ManyHandlesOnlyTheDeadFireAndSurvivorsFollowMoves) {
  constexpr int kCount = 2000;
  struct Entry {
    Global<Object> handle;
    int fired = 0;
  };
  std::vector<std::unique_ptr<Entry>> entries;
  Local<Function> keep = Run("globalThis.kept = []; (o) => kept.push(o)").ToLocalChecked().As<Function>();
  for (int i = 0; i < kCount; ++i) {
    auto entry = std::make_unique<Entry>();
    entry->handle = NewObject(i);
    if (i % 2 == 0) {
      HandleScope scope(isolate());
      Local<Value> obj = entry->handle.Get(isolate());
      ASSERT_FALSE(keep->Call(context(), Undefined(isolate()), 1, &obj).IsEmpty());
    }
    entry->handle.SetWeak(
        entry.get(),
        [](const WeakCallbackInfo<Entry>& info) {
          ++info.GetParameter()->fired;
          info.GetParameter()->handle.Reset();
        },
        WeakCallbackType::kParameter);
    entries.push_back(std::move(entry));
  }
  MinorGC();  // every object tenured, so that the next moves are compactions
  std::vector<uintptr_t> before;
  for (const auto& e : entries) {
    HandleScope scope(isolate());
    before.push_back(gc_testing::AddressOf(e->handle.Get(isolate())));
  }
  FullGC();
  MinorGC();
  FullGC();
  int moved = 0;
  for (int i = 0; i < kCount; i += 2) {
    HandleScope scope(isolate());
    moved += gc_testing::AddressOf(entries[i]->handle.Get(isolate())) != before[i];
  }
  EXPECT_GT(moved, 0) << "the collections moved none of the survivors";
  for (int i = 0; i < kCount; ++i) {
    const Entry& e = *entries[i];
    if (i % 2 == 0) {
      ASSERT_EQ(e.fired, 0) << i;
      ASSERT_TRUE(e.handle.IsWeak());
      ASSERT_EQ(ReadI(e.handle), i);
    } else {
      ASSERT_EQ(e.fired, 1) << i;
      ASSERT_TRUE(e.handle.IsEmpty());
    }
  }
}

TEST_F(WeakTest, WeakWithoutCallbackEmptiesTheHandleWhereverItMoved) {
  std::vector<Global<Object>> handles;
  for (int i = 0; i < 100; ++i) {
    handles.push_back(NewObject(i));
    handles.back().SetWeak();  // later pushes move it
  }
  Global<Object> moved = std::move(handles[0]);
  Global<Object> assigned;
  assigned = std::move(handles[1]);
  Global<Object> held = NewObject(7);
  Global<Object> strong(isolate(), held);
  held.SetWeak();
  FullGC();
  EXPECT_TRUE(moved.IsEmpty());
  EXPECT_TRUE(assigned.IsEmpty());
  for (const Global<Object>& h : handles) EXPECT_TRUE(h.IsEmpty());
  ASSERT_FALSE(held.IsEmpty());
  EXPECT_EQ(ReadI(held), 7);
}

TEST_F(WeakTest, ClearWeakReturnsTheParameterAndHoldsAgain) {
  int parameter = 0;
  Global<Object> handle = NewObject(3);
  handle.SetWeak(
      &parameter,
      [](const WeakCallbackInfo<int>& info) {
        ++*info.GetParameter();
      },
      WeakCallbackType::kParameter);
  EXPECT_EQ(handle.ClearWeak<int>(), &parameter);
  EXPECT_FALSE(handle.IsWeak());
  FullGC();
  EXPECT_EQ(parameter, 0);
  EXPECT_EQ(ReadI(handle), 3);
}

}  // namespace
