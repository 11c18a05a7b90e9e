// Handles stay correct across nursery and compacting collections, scopes
// release what they made, and escaping hands one value out.
#include <vector>

#include "engine/engine_test.h"

using namespace engine;

namespace {

// Objects made by script start in the nursery; reading each back after the
// collections shows that every slot was traced and updated.
TEST_F(EngineTest, LocalsAndGlobalsSurviveMovingCollections) {
  constexpr int kCount = 20000;
  Local<Function> make = Run("(i) => ({ i, s: 'v' + i })").ToLocalChecked().As<Function>();
  std::vector<Local<Value>> locals;
  std::vector<Global<Value>> globals;
  for (int i = 0; i < kCount; ++i) {
    Local<Value> arg = Integer::New(isolate(), i);
    Local<Value> obj = make->Call(context(), Undefined(isolate()), 1, &arg).ToLocalChecked();
    locals.push_back(obj);
    if (i % 10 == 0) globals.emplace_back(isolate(), obj);
  }
  MinorGC();
  FullGC();
  MinorGC();
  Local<String> key = Str("s");
  for (int i = 0; i < kCount; ++i) {
    Local<Value> s = locals[i].As<Object>()->Get(context(), key).ToLocalChecked();
    ASSERT_EQ(Utf8(s), "v" + std::to_string(i));
  }
  for (size_t g = 0; g < globals.size(); ++g) {
    Local<Value> s = globals[g].Get(isolate()).As<Object>()->Get(context(), key).ToLocalChecked();
    ASSERT_EQ(Utf8(s), "v" + std::to_string(g * 10));
  }
}

TEST_F(EngineTest, ScopesReleaseAndEscape) {
  int before = HandleScope::NumberOfHandles(isolate());
  Local<Value> kept;
  {
    EscapableHandleScope outer(isolate());
    for (int i = 0; i < 5000; ++i) Number::New(isolate(), i);  // spans blocks
    kept = outer.Escape(Local<Value>(Str("kept")));
  }
  EXPECT_EQ(HandleScope::NumberOfHandles(isolate()), before + 1);
  FullGC();
  EXPECT_EQ(Utf8(kept), "kept");
}

TEST_F(EngineTest, EmbedderDataLivesWithTheContext) {
  context()->SetEmbedderData(40, Str("forty"));
  int marker = 0;
  context()->SetAlignedPointerInEmbedderData(35, &marker);
  FullGC();
  EXPECT_EQ(Utf8(context()->GetEmbedderData(40)), "forty");
  EXPECT_EQ(context()->GetAlignedPointerFromEmbedderData(35), &marker);
  EXPECT_EQ(context()->GetAlignedPointerFromEmbedderData(34), nullptr);

  // The current context's pointers, several at once; an
  // index never set or out of range reads as null.
  const int indexes[] = {35, 34, -1, 5000};
  void* pointers[4] = {nullptr, &marker, &marker, &marker};
  ASSERT_TRUE(isolate()->GetCurrentContextAlignedPointers(indexes, 4, pointers));
  EXPECT_EQ(pointers[0], &marker);
  EXPECT_EQ(pointers[1], nullptr);
  EXPECT_EQ(pointers[2], nullptr);
  EXPECT_EQ(pointers[3], nullptr);
  context()->Exit();
  void* untouched = &marker;
  EXPECT_FALSE(isolate()->GetCurrentContextAlignedPointers(indexes, 1, &untouched));
  EXPECT_EQ(untouched, &marker);
  context()->Enter();
}

}  // namespace
