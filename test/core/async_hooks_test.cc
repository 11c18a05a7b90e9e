// Async ids, the async-hook state, hook emission and the async-hooks
// binding, seen from script as the built-in scripts use them.
#include <gtest/gtest.h>

#include "core/async_hook_state.h"
#include "core/async_resource_wrap.h"
#include "death_test.h"
#include "env_test.h"
#include "test_wraps.h"

namespace fesk {
namespace {

class AsyncHooksTest : public EnvTest {
 protected:
  void SetUp() override {
    EnvTest::SetUp();
    SetGlobal("binding", LoadBinding("async_hooks"));
    SetGlobal("symbols", LoadBinding("symbols"));
    RunChecked(R"JS(
      globalThis.events = [];
      const { hookCounters: counters, constants: k } = binding;
      binding.installHooks({
        init(id, type, trigger, resource) { events.push(`init ${type} ${id} ${trigger}`); },
        before(id) { events.push(`before ${id}`); },
        after(id) { events.push(`after ${id}`); },
        destroy(id) { events.push(`destroy ${id}`); },
        promiseResolve() {},
      });
      globalThis.enableHooks = () => {
        counters[k.kInit] = counters[k.kBefore] = counters[k.kAfter] = counters[k.kDestroy] = 1;
      };
    )JS");
  }
  std::string Events() { return Text("events.join(', ')"); }
  AsyncHookState* hooks() { return env()->async_hooks(); }
};

TEST_F(AsyncHooksTest, FreshState) {
  EXPECT_EQ(hooks()->execution_id(), 0);
  EXPECT_EQ(hooks()->trigger_id(), 0);
  EXPECT_EQ(hooks()->id_fields()[AsyncHookState::kIdCounter], 1);
  EXPECT_EQ(hooks()->default_trigger_id(), -1);
  EXPECT_EQ(hooks()->counter(AsyncHookState::kCheck), 1u);
  EXPECT_EQ(hooks()->depth(), 0u);
  EXPECT_EQ(Number("binding.async_ids_stack.length"), 32);
  EXPECT_EQ(Number("binding.providers.SIGNAL"), PROVIDER_SIGNAL);
}

TEST_F(AsyncHooksTest, IdsAreUniqueAndTriggersFollowTheDefaultTriggerScope) {
  engine::HandleScope scope(isolate());
  auto* first = new TestResource(env());
  auto* second = new TestResource(env());
  EXPECT_EQ(first->get_async_id(), 2);
  EXPECT_EQ(second->get_async_id(), 3);
  EXPECT_EQ(second->get_trigger_async_id(), 0);  // the current execution id
  {
    DefaultTriggerIdScope trigger_scope(env(), 7);
    auto* third = new TestResource(env());
    EXPECT_EQ(third->get_async_id(), 4);
    EXPECT_EQ(third->get_trigger_async_id(), 7);
    third->AsyncReset(100);  // an explicit id leaves the counter alone
    EXPECT_EQ(third->get_async_id(), 100);
  }
  EXPECT_EQ((new TestResource(env()))->get_async_id(), 5);
  EXPECT_EQ(hooks()->default_trigger_id(), -1);
  // Script sees the same ids through the prototype methods.
  SetGlobal("r", first->object());
  EXPECT_EQ(Number("r.getAsyncId()"), 2);
  EXPECT_EQ(Number("r.getProviderType()"), PROVIDER_SIGNAL);
}

TEST_F(AsyncHooksTest, OwnersAndCallbacksByKey) {
  engine::HandleScope scope(isolate());
  auto* resource = new TestResource(env());
  SetGlobal("r", resource->object());
  RunChecked(R"JS(
    const owner = { name: 'owner' };
    r[symbols.owner_symbol] = { [symbols.owner_symbol]: owner };
    r.notAFunction = 5;
    r.callMe = function (x) { return this === r ? x * 2 : -1; };
    Object.defineProperty(r, 'throws', { get() { throw new Error('getter'); } });
  )JS");
  engine::Local<engine::Object> owner = resource->GetOwner();
  SetGlobal("found", owner);
  EXPECT_EQ(Text("found.name"), "owner");

  engine::Local<engine::Value> arg = engine::Integer::New(isolate(), 21);
  EXPECT_EQ(resource->MakeCallbackByKey(Str("callMe"), 1, &arg)
                .ToLocalChecked()
                ->NumberValue(context())
                .FromJust(),
            42);
  EXPECT_TRUE(resource->MakeCallbackByKey(Str("notAFunction"), 0, nullptr)
                  .ToLocalChecked()
                  ->IsUndefined());
  engine::TryCatch try_catch(isolate());
  EXPECT_TRUE(resource->MakeCallbackByKey(Str("throws"), 0, nullptr).IsEmpty());
}

TEST_F(AsyncHooksTest, HooksFireInOrderForANativeResource) {
  RunChecked("enableHooks()");
  engine::Local<engine::Function> callback = Fn("(function () { events.push('callback'); })");
  {
    engine::HandleScope scope(isolate());
    auto* resource = new TestResource(env());
    ASSERT_FALSE(resource->MakeCallback(callback, 0, nullptr).IsEmpty());
    resource->AsyncReset();  // the old id goes to the destroy queue
    delete resource;
  }
  EXPECT_EQ(Events(), "init SIGNAL 2 0, before 2, callback, after 2, init SIGNAL 3 0");
  RunImmediates();  // one immediate runs the batch, in queue order
  EXPECT_EQ(Events(),
            "init SIGNAL 2 0, before 2, callback, after 2, init SIGNAL 3 0, destroy 2, destroy 3");
  EXPECT_EQ(hooks()->depth(), 0u);
}

TEST_F(AsyncHooksTest, TheTrampolineCarriesTheCall) {
  RunChecked(R"JS(
    enableHooks();
    binding.setCallbackTrampoline(function (id, resource, fn, ...args) {
      events.push(`trampoline ${id} ${args.length}`);
      return fn(...args);
    });
  )JS");
  engine::Local<engine::Function> callback = Fn("(function () { events.push('callback'); })");
  engine::HandleScope scope(isolate());
  auto* resource = new TestResource(env());
  engine::Local<engine::Value> args[14];
  for (auto& arg : args) arg = engine::Undefined(isolate());
  ASSERT_FALSE(resource->MakeCallback(callback, 14, args).IsEmpty());
  ASSERT_FALSE(resource->MakeCallback(callback, 2, args).IsEmpty());
  // The trampoline emits before and after in script; native code does not.
  EXPECT_EQ(Events(), "init SIGNAL 2 0, trampoline 2 14, callback, trampoline 2 2, callback");
  RunChecked("binding.setCallbackTrampoline(undefined)");
  ASSERT_FALSE(resource->MakeCallback(callback, 0, nullptr).IsEmpty());
  EXPECT_EQ(Text("events.slice(-3).join(', ')"), "before 2, callback, after 2");
}

TEST_F(AsyncHooksTest, PromiseReactionsRunBetweenBeforeAndAfter) {
  // Before and after come around reactions that have a promise of their
  // own; init and resolve come from the engine layer's debugger, for every
  // promise made and settled (the awaited value's promise too). The
  // resumption of an `await` runs without before and after.
  RunChecked(R"JS(
    binding.setPromiseHooks(() => events.push('init'), () => events.push('before'),
                            () => events.push('after'), () => events.push('resolve'));
    Promise.resolve().then(() => events.push('reaction'));
    (async () => { await null; events.push('resumed'); })();
  )JS");
  context()->GetMicrotaskQueue()->PerformCheckpoint(isolate());
  EXPECT_EQ(Events(),
            "init, resolve, init, init, init, resolve, before, reaction, resolve, after, resumed, "
            "resolve");
  RunChecked("binding.setPromiseHooks(); events.length = 0; Promise.resolve().then(() => {})");
  context()->GetMicrotaskQueue()->PerformCheckpoint(isolate());
  EXPECT_EQ(Events(), "");
}

TEST_F(AsyncHooksTest, DestroysQueuedFromScriptAndFromCollection) {
  RunChecked(R"JS(
    enableHooks();
    binding.queueDestroyId(42);
    binding.watchForCollection({}, 43);
    binding.watchForCollection({}, 44, { destroyed: true });
    binding.watchForCollection({}, 45, { destroyed: false });
    globalThis.kept = {};
    binding.watchForCollection(kept, 46);
  )JS");
  FullGC();
  RunImmediates();
  EXPECT_EQ(Events(), "destroy 42, destroy 43, destroy 45");
}

TEST_F(AsyncHooksTest, NoDestroyIsQueuedWhileNoDestroyHookIsActive) {
  RunChecked("binding.queueDestroyId(42)");
  EXPECT_TRUE(env()->destroy_async_id_list()->empty());
}

TEST_F(AsyncHooksTest, TheIdStackGrowsAndIsPublishedAgain) {
  RunChecked(R"JS(
    for (let i = 1; i <= 17; i++) binding.pushContext(i + 10, i);
  )JS");
  EXPECT_EQ(Number("binding.async_ids_stack.length"), 96);
  EXPECT_EQ(hooks()->depth(), 17u);
  EXPECT_EQ(Number("binding.async_ids_stack[2 * 16]"), 26);  // the 16th context's id
  EXPECT_EQ(Number("binding.idFields[binding.constants.kExecutionId]"), 27);
  RunChecked("for (let i = 17; i >= 1; i--) binding.popContext(i + 10)");
  EXPECT_EQ(hooks()->depth(), 0u);
  EXPECT_EQ(hooks()->execution_id(), 0);
  EXPECT_TRUE(RunChecked("binding.executionResourceAt(0)")->IsUndefined());
}

// Script stores a resource at its depth and raises the bound as
// internal/async_hooks does; a context it leaves without popping (a throw
// between its push and pop) must not outlive the native pop below it.
TEST_F(AsyncHooksTest, ANativePopCutsTheScriptResourcesAboveIt) {
  RunChecked(R"JS(
    globalThis.storeAt = (depth, resource) => {
      binding.executionResources[depth] = resource;
      const top = binding.constants.kScriptResourceTop;
      if (binding.hookCounters[top] <= depth) binding.hookCounters[top] = depth + 1;
    };
    globalThis.state = () => `${binding.executionResources.length} ` +
      `${binding.hookCounters[binding.constants.kScriptResourceTop]}`;
  )JS");
  hooks()->PushContext(5, 1);
  hooks()->PushContext(6, 5);
  RunChecked("storeAt(2, { stale: true }); storeAt(3, { stale: true })");
  EXPECT_EQ(Text("state()"), "4 4");
  EXPECT_TRUE(hooks()->PopContext(6));
  EXPECT_EQ(Text("state()"), "1 1");
  // A pop with nothing stored above it leaves the list alone.
  RunChecked("storeAt(0, { outer: true })");
  EXPECT_EQ(Text("state()"), "1 1");
  EXPECT_FALSE(hooks()->PopContext(5));
  EXPECT_EQ(Text("state()"), "0 0");
  // Clearing the stack clears the list and its bound.
  hooks()->PushContext(7, 1);
  RunChecked("storeAt(1, {}); storeAt(4, {})");
  hooks()->ClearIdStack();
  EXPECT_EQ(Text("state()"), "0 0");
}

using AsyncHooksDeathTest = AsyncHooksTest;

TEST_F(AsyncHooksDeathTest, AMismatchedPopEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  hooks()->PushContext(5, 1);
  EXPECT_EXIT(hooks()->PopContext(6), ::testing::ExitedWithCode(1), "async hook stack is corrupted");
  EXPECT_DEATH(hooks()->PushContext(-2, 1), "async_id");
  // With the checks off, the pop proceeds.
  hooks()->counters()[AsyncHookState::kCheck] = 0;
  EXPECT_FALSE(hooks()->PopContext(6));
}

}  // namespace
}  // namespace fesk
