// ScriptCallScope and CallIntoScript: hooks, the async context, and the
// task queues that only the outermost scope drains.
#include "core/script_call_scope.h"

#include <gtest/gtest.h>

#include "core/async_resource_wrap.h"
#include "env_test.h"
#include "test_wraps.h"

namespace fesk {
namespace {

class ScriptCallScopeTest : public EnvTest {
 protected:
  void SetUp() override {
    EnvTest::SetUp();
    SetGlobal("queue", LoadBinding("task_queue"));
    RunChecked(R"JS(
      globalThis.events = [];
      queue.setTickCallback(function () {
        events.push('tick');
        queue.tickInfo[0] = 0;
        queue.runMicrotasks();
      });
    )JS");
  }
  std::string Events() { return Text("events.join(', ')"); }
  engine::MaybeLocal<engine::Value> Call(engine::Local<engine::Function> function,
                                         AsyncContext async_context = {0, 0}) {
    return CallIntoScript(env(), engine::Object::New(isolate()), engine::Undefined(isolate()),
                          function, 0, nullptr, async_context);
  }
};

TEST_F(ScriptCallScopeTest, OnlyTheOutermostScopeDrainsTheQueues) {
  {
    ScriptCallScope outer(env(), engine::Object::New(isolate()), AsyncContext{0, 0});
    ASSERT_FALSE(outer.failed());
    ASSERT_FALSE(Call(Fn("(() => Promise.resolve().then(() => events.push('microtask')))"))
                     .IsEmpty());
    EXPECT_EQ(Events(), "");  // the inner close ran no checkpoint
  }
  EXPECT_EQ(Events(), "microtask");

  // With a tick scheduled the checkpoint is the tick callback's to run.
  ASSERT_FALSE(Call(Fn(R"JS((() => {
    queue.enqueueMicrotask(() => events.push('queued'));
    queue.tickInfo[0] = 1;
  }))JS")).IsEmpty());
  EXPECT_EQ(Events(), "microtask, tick, queued");

  // With only a rejection to warn about: the checkpoint, then the tick.
  ASSERT_FALSE(Call(Fn(R"JS((() => {
    queue.enqueueMicrotask(() => events.push('first'));
    queue.tickInfo[1] = 1;
  }))JS")).IsEmpty());
  EXPECT_EQ(Text("queue.tickInfo[1] = 0; events.slice(-2).join(', ')"), "first, tick");
}

// A WeakRef's target is kept alive only for the turn that made or read it:
// the outermost scope ends the turn, after which a collection may take it.
TEST_F(ScriptCallScopeTest, TheOutermostScopeEndsTheWeakRefTurn) {
  ASSERT_FALSE(Call(Fn("(() => { globalThis.ref = new WeakRef({}); })")).IsEmpty());
  isolate()->RequestGarbageCollectionForTesting(engine::Isolate::GarbageCollectionType::kFull);
  EXPECT_EQ(Text("String(ref.deref())"), "undefined");
}

TEST_F(ScriptCallScopeTest, AScopeOfAStoppingEnvironmentFails) {
  env()->set_stopping(true);
  {
    ScriptCallScope scope(env(), engine::Object::New(isolate()), AsyncContext{5, 1});
    EXPECT_TRUE(scope.failed());
    EXPECT_EQ(env()->async_hooks()->depth(), 0u);
    EXPECT_EQ(env()->script_call_depth(), 1u);
  }
  EXPECT_EQ(env()->script_call_depth(), 0u);
  EXPECT_TRUE(Call(Fn("(() => events.push('ran'))")).IsEmpty());
  EXPECT_EQ(Events(), "");
}

TEST_F(ScriptCallScopeTest, AThrowingCallLeavesTheStateConsistent) {
  RunChecked("globalThis.caught = []");
  env()
      ->process_object()
      ->Set(context(), env()->isolate_data()->fatal_exception_string(),
            Fn("(function (error, fromPromise) { caught.push(error.message, fromPromise); "
               "return true; })"))
      .Check();
  engine::Local<engine::Function> thrower = Fn(R"JS((() => {
    queue.tickInfo[0] = 1;
    throw new Error('boom');
  }))JS");
  // A resource's callback from the loop, as a completion would make it.
  env()->SetImmediate([&](Environment* e) {
    auto* resource = new TestResource(e);
    EXPECT_TRUE(resource->MakeCallback(thrower, 0, nullptr).IsEmpty());
    EXPECT_EQ(e->async_hooks()->depth(), 1u);  // only the runner's own context
  });
  uv_run(loop(), UV_RUN_DEFAULT);
  EXPECT_EQ(Text("caught.join()"), "boom,false");
  EXPECT_EQ(env()->async_hooks()->depth(), 0u);
  EXPECT_EQ(env()->async_hooks()->execution_id(), 0);
  EXPECT_EQ(env()->script_call_depth(), 0u);
  // The throw skipped the task queues; the runner's own scope drained them.
  EXPECT_EQ(Events(), "tick");
}

TEST_F(ScriptCallScopeTest, AThrowingTickCallbackEmptiesAGoodResult) {
  RunChecked("queue.setTickCallback(() => { throw new Error('tick'); })");
  engine::TryCatch try_catch(isolate());
  EXPECT_TRUE(Call(Fn("(() => { queue.tickInfo[0] = 1; return 1; })")).IsEmpty());
  EXPECT_TRUE(try_catch.HasCaught());
}

}  // namespace
}  // namespace fesk
