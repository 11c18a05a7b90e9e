// Microtasks: one FIFO order for promise reactions, queued functions and
// native tasks; nested queueing within one checkpoint; the uncaught road for
// a task's exception; jobs in their own realm; per-context queues; the kAuto
// and kScoped policies; before/after promise hooks; the async context
// each task carries from the moment it was queued.
#include <string>
#include <vector>

#include "engine/engine_test.h"

using namespace engine;

namespace {

std::vector<std::string>* g_log = nullptr;

class MicrotaskTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    g_log = &log_;
    Install(context());
  }
  void TearDown() override {
    g_log = nullptr;
    EngineTest::TearDown();
  }

  // Gives `context` a global record(text) that appends to the log.
  void Install(Local<Context> target) {
    Local<Function> record =
        Function::New(target, [](const FunctionCallbackInfo<Value>& info) {
          g_log->push_back(*String::Utf8Value(info.GetIsolate(), info[0]));
        }).ToLocalChecked();
    ASSERT_TRUE(target->Global()->Set(target, Str("record"), record).FromJust());
  }

  std::string Log() {
    std::string all;
    for (const std::string& entry : log_) all += (all.empty() ? "" : " ") + entry;
    return all;
  }

  std::vector<std::string> log_;
};

void RecordData(void* data) { g_log->push_back(static_cast<const char*>(data)); }

TEST_F(MicrotaskTest, OneOrderForEveryKindOfTask) {
  RunOk("Promise.resolve().then(() => {"
      "  record('p1');"
      "  Promise.resolve().then(() => record('nested'));"
      "});"
      "Promise.resolve().then(() => record('p2'));");
  isolate()->EnqueueMicrotask(RecordData, const_cast<char*>("native"));
  RunOk("Promise.resolve().then(() => record('p3'))");
  isolate()->EnqueueMicrotask(
      Run("() => record('function')").ToLocalChecked().As<Function>());
  // A native task that queues another: it runs in the same checkpoint.
  isolate()->EnqueueMicrotask(
      [](void*) {
        g_log->push_back("native2");
        Isolate::GetCurrent()->EnqueueMicrotask(RecordData, const_cast<char*>("late"));
      },
      nullptr);
  FullGC();  // queued jobs are traced
  EXPECT_EQ(Log(), "");  // explicit policy: nothing runs before a checkpoint
  isolate()->PerformMicrotaskCheckpoint();
  EXPECT_EQ(Log(), "p1 p2 native p3 function native2 nested late");
  isolate()->PerformMicrotaskCheckpoint();
  EXPECT_EQ(log_.size(), 8u);
}

TEST_F(MicrotaskTest, TaskExceptionGoesToListenersNotTheCallersTryCatch) {
  static int reported;
  static std::string text;
  reported = 0;
  isolate()->AddMessageListener([](Local<Message> message, Local<Value>) {
    ++reported;
    text = *String::Utf8Value(message->GetIsolate(), message->Get());
  });
  isolate()->EnqueueMicrotask(
      Run("() => { throw new Error('boom') }").ToLocalChecked().As<Function>());
  RunOk("Promise.resolve().then(() => record('after'))");
  TryCatch try_catch(isolate());
  isolate()->PerformMicrotaskCheckpoint();
  EXPECT_FALSE(try_catch.HasCaught());
  EXPECT_EQ(reported, 1);
  EXPECT_NE(text.find("boom"), std::string::npos);
  EXPECT_EQ(Log(), "after");
}

// A job runs entered into the realm of its reaction, whatever the host had
// entered when it ran the checkpoint.
TEST_F(MicrotaskTest, JobRunsInItsOwnRealm) {
  static Global<Context>* seen;
  Global<Context> entered;
  seen = &entered;
  Local<Context> other = Context::New(isolate());
  {
    Context::Scope scope(other);
    Local<Function> probe =
        Function::New(other, [](const FunctionCallbackInfo<Value>& info) {
          Isolate* iso = info.GetIsolate();
          seen->Reset(iso, iso->GetEnteredOrMicrotaskContext());
        }).ToLocalChecked();
    Local<Value> arg = probe;
    Run("(probe) => Promise.resolve().then(probe)")
        .ToLocalChecked().As<Function>()
        ->Call(other, Undefined(isolate()), 1, &arg).ToLocalChecked();
  }
  isolate()->PerformMicrotaskCheckpoint();
  ASSERT_FALSE(entered.IsEmpty());
  EXPECT_TRUE(entered.Get(isolate()) == other);
  EXPECT_TRUE(isolate()->GetEnteredOrMicrotaskContext() == context());
}

TEST_F(MicrotaskTest, ContextWithItsOwnQueue) {
  std::unique_ptr<MicrotaskQueue> queue =
      MicrotaskQueue::New(isolate(), MicrotasksPolicy::kExplicit);
  Local<Context> sandbox = Context::New(isolate(), MaybeLocal<ObjectTemplate>(),
                                        MaybeLocal<Value>(), queue.get());
  Install(sandbox);
  EXPECT_EQ(sandbox->GetMicrotaskQueue(), queue.get());
  EXPECT_NE(context()->GetMicrotaskQueue(), queue.get());
  auto run_in_sandbox = [&](const char* source) {
    Context::Scope scope(sandbox);
    Local<Script> script = Script::Compile(sandbox, Str(source)).ToLocalChecked();
    script->Run(sandbox).ToLocalChecked();
  };
  run_in_sandbox("Promise.resolve().then(() => record('sandbox'))");
  RunOk("Promise.resolve().then(() => record('main'))");
  isolate()->PerformMicrotaskCheckpoint();
  EXPECT_EQ(Log(), "main");
  queue->PerformCheckpoint(isolate());
  EXPECT_EQ(Log(), "main sandbox");

  // Once the queue is gone, the sandbox's reactions go to the default queue.
  queue.reset();
  EXPECT_EQ(sandbox->GetMicrotaskQueue(), context()->GetMicrotaskQueue());
  run_in_sandbox("Promise.resolve().then(() => record('orphan'))");
  isolate()->PerformMicrotaskCheckpoint();
  EXPECT_EQ(Log(), "main sandbox orphan");
}

TEST_F(MicrotaskTest, AutoPolicyRunsWhenTheOutermostCallReturns) {
  isolate()->SetMicrotasksPolicy(MicrotasksPolicy::kAuto);
  EXPECT_EQ(isolate()->GetMicrotasksPolicy(), MicrotasksPolicy::kAuto);
  // The inner call (made from a native callback, under script) must not
  // run the queue; the outer Script::Run returning does.
  Local<Function> inner =
      Function::New(context(), [](const FunctionCallbackInfo<Value>& info) {
        Isolate* iso = info.GetIsolate();
        Local<Context> ctx = iso->GetCurrentContext();
        Local<Function> fn = info[0].As<Function>();
        fn->Call(ctx, Undefined(iso), 0, nullptr).ToLocalChecked();
        g_log->push_back("inner returned");
      }).ToLocalChecked();
  ASSERT_TRUE(context()->Global()->Set(context(), Str("inner"), inner).FromJust());
  RunOk("inner(() => Promise.resolve().then(() => record('job')))");
  EXPECT_EQ(Log(), "inner returned job");

  {
    MicrotasksScope hold(isolate(), nullptr, MicrotasksScope::kDoNotRunMicrotasks);
    RunOk("Promise.resolve().then(() => record('held'))");
    EXPECT_EQ(Log(), "inner returned job");
  }
  RunOk("0");
  EXPECT_EQ(Log(), "inner returned job held");
}

TEST_F(MicrotaskTest, ScopedPolicyRunsWhenTheOutermostScopeCloses) {
  isolate()->SetMicrotasksPolicy(MicrotasksPolicy::kScoped);
  {
    MicrotasksScope outer(context(), MicrotasksScope::kRunMicrotasks);
    {
      MicrotasksScope inner(context(), MicrotasksScope::kRunMicrotasks);
      EXPECT_EQ(MicrotasksScope::GetCurrentDepth(isolate()), 2);
      RunOk("Promise.resolve().then(() => record('scoped'))");
    }
    EXPECT_EQ(Log(), "");
  }
  EXPECT_EQ(Log(), "scoped");
}

TEST_F(MicrotaskTest, BeforeAndAfterHooksBracketEachReaction) {
  Local<Function> before = Run("(p) => record('before:' + (p instanceof Promise))")
                               .ToLocalChecked().As<Function>();
  Local<Function> after = Run("(p) => record('after')").ToLocalChecked().As<Function>();
  context()->SetPromiseHooks(Local<Function>(), before, after, Local<Function>());
  RunOk("Promise.resolve().then(() => record('job'))");
  isolate()->PerformMicrotaskCheckpoint();
  EXPECT_EQ(Log(), "before:true job after");
  context()->SetPromiseHooks(Local<Function>(), Local<Function>(), Local<Function>(),
                             Local<Function>());
  RunOk("Promise.resolve().then(() => record('plain'))");
  isolate()->PerformMicrotaskCheckpoint();
  EXPECT_EQ(Log(), "before:true job after plain");
}

// An await in the last job of a drain may go on without a job of its own
// (the engine's shortcut) only while no context has hooks. The hooks see
// the reaction and the job that resolves the reaction's promise with the
// async function's, in their places between the awaits (an await's own job
// carries no promise, so no hook runs for it).
TEST_F(MicrotaskTest, HooksKeepTheirPlaceAmongAwaits) {
  const char* source =
      "Promise.resolve().then(async () => {"
      "  record('job'); await null; record('resumed'); await 0; record('done');"
      "})";
  RunOk(source);
  isolate()->PerformMicrotaskCheckpoint();
  EXPECT_EQ(Log(), "job resumed done");
  log_.clear();

  Local<Function> before = Run("(p) => record('before:' + (p instanceof Promise))")
                               .ToLocalChecked().As<Function>();
  Local<Function> after = Run("() => record('after')").ToLocalChecked().As<Function>();
  context()->SetPromiseHooks(Local<Function>(), before, after, Local<Function>());
  RunOk(source);
  isolate()->PerformMicrotaskCheckpoint();
  context()->SetPromiseHooks(Local<Function>(), Local<Function>(), Local<Function>(),
                             Local<Function>());
  EXPECT_EQ(Log(), "before:true job after resumed before:true after done");
}

// A task runs with the async context of the moment it was queued: for a
// reaction to a pending promise, the moment the promise settled; the
// context before the checkpoint comes back afterwards.
TEST_F(MicrotaskTest, AsyncContextTravelsWithEachTask) {
  Local<Context> ctx = context();
  Local<Function> set = Function::New(ctx, [](const FunctionCallbackInfo<Value>& info) {
                          info.GetIsolate()->SetAsyncContext(info[0]);
                        }).ToLocalChecked();
  Local<Function> get = Function::New(ctx, [](const FunctionCallbackInfo<Value>& info) {
                          info.GetReturnValue().Set(info.GetIsolate()->GetAsyncContext());
                        }).ToLocalChecked();
  ASSERT_TRUE(ctx->Global()->Set(ctx, Str("setContext"), set).FromJust());
  ASSERT_TRUE(ctx->Global()->Set(ctx, Str("context"), get).FromJust());
  RunOk("setContext('a');"
      "Promise.resolve().then(() => record('then:' + context()));"
      "let settle; const later = new Promise((resolve) => { settle = resolve; });"
      "later.then(() => record('later:' + context()));"
      "setContext({ tag: 'b' });"
      "Promise.resolve().then(() => record('object:' + context().tag));"
      "setContext('c'); settle();"
      "(async () => { setContext('d'); await null; record('await:' + context()); })();"
      "setContext('e');");
  isolate()->EnqueueMicrotask(
      [](void*) {
        Isolate* isolate = Isolate::GetCurrent();
        g_log->push_back("native:" + std::string(*String::Utf8Value(isolate,
                                                                    isolate->GetAsyncContext())));
      },
      nullptr);
  isolate()->SetAsyncContext(Str("outside"));
  FullGC();  // the contexts of queued tasks are traced
  isolate()->PerformMicrotaskCheckpoint();
  EXPECT_EQ(Log(), "then:a object:b later:c await:d native:e");
  EXPECT_EQ(*String::Utf8Value(isolate(), isolate()->GetAsyncContext()), std::string("outside"));
}

}  // namespace
