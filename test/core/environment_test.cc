// The environment record: construction, context binding, per-isolate and
// per-environment values, and the life of many environments in one process.
#include "core/environment.h"

#include <gtest/gtest.h>

#include <set>

#include "core/binding_methods.h"
#include "core/per_isolate_data.h"
#include "core/perf_state.h"
#include "env_test.h"
#include "startup/options.h"

namespace fesk {
namespace {

using EnvironmentTest = EnvTest;

TEST(EnvironmentLife, ManyEnvironmentsComeAndGoWithoutLeaks) {
  RegisterAllBindings();
  for (int round = 0; round < 12; ++round) {
    uv_loop_t loop;
    ASSERT_EQ(uv_loop_init(&loop), 0);
    engine::Isolate* isolate = engine::Isolate::New(engine::Isolate::CreateParams());
    isolate->Enter();
    isolate->SetMicrotasksPolicy(engine::MicrotasksPolicy::kExplicit);
    {
      // This block ends before the isolate is left and disposed, because the handles and the
      // per-isolate data must not outlive it.
      engine::HandleScope scope(isolate);
      PerIsolateData data(isolate, &loop);
      // Two environments per isolate, each in its own context.
      for (int i = 0; i < 2; ++i) {
        engine::Local<engine::Context> context = engine::Context::New(isolate);
        engine::Context::Scope context_scope(context);
        auto* env = new Environment(&data, context, {"fesk"}, {});
        env->StartLoopHandles();
        env->set_bootstrapped(true);
        // Gives the loop one piece of native work, so each environment goes through a real
        // iteration before it is torn down.
        env->SetImmediate([](Environment*) {});
        uv_run(&loop, UV_RUN_DEFAULT);
        env->set_stopping(true);
        // The order matches the fixture's: stop, cleanup, at-exit callbacks, delete. The next
        // environment then starts on the same loop and isolate data.
        env->RunCleanup();
        env->RunAtExitCallbacks();
        delete env;
      }
    }
    isolate->Exit();
    isolate->Dispose();
    // uv_loop_close fails with UV_EBUSY while a handle is still open, so success shows that both
    // environments closed theirs.
    ASSERT_EQ(uv_loop_close(&loop), 0) << "round " << round;
  }
}

TEST_F(EnvironmentTest, ConstructionFillsTheRecord) {
  Environment* e = env();
  EXPECT_EQ(e->flags() & (kOwnsProcessState | kOwnsInspector), kOwnsProcessState | kOwnsInspector);
  EXPECT_EQ(e->immediate_info()->fields().Length(), 3u);
  EXPECT_EQ(e->tick_info()->fields().Length(), 2u);
  EXPECT_EQ(e->should_abort_on_uncaught_toggle()[0], 1u);
  EXPECT_EQ(e->stream_state().Length(), 4u);
  EXPECT_FALSE(e->exec_path().empty());
  EXPECT_EQ(e->argv()[1], "test.js");
  // The option copy is the environment's own.
  EXPECT_NE(e->options().get(), e->isolate_data()->options()->environmentOptions.get());
  EXPECT_GE(e->performance_state()->milestones()[kMilestoneEnvironment], 0);
  // A milestone that has not been reached reads -1; the fixture has not run the loop at this
  // point.
  EXPECT_EQ(e->performance_state()->milestones()[kMilestoneLoopStart], -1);

  engine::Local<engine::Value> now = e->GetNow();
  ASSERT_TRUE(now->IsUint32());
  // The bound holds for a time counted from a recent start. A clock counted from machine boot
  // would usually be far beyond it.
  EXPECT_LT(now->NumberValue(context()).FromJust(), 10000);

  // The process object and the intrinsics exist before any script ran.
  ASSERT_FALSE(e->process_object().IsEmpty());
  ASSERT_FALSE(e->guarded_weak_set_prototype().IsEmpty());
  SetGlobal("process", e->process_object());
  EXPECT_EQ(Text("process.platform"), "linux");
  EXPECT_FALSE(e->binding_data_template().IsEmpty());
}

TEST_F(EnvironmentTest, FlagsAndThreadIds) {
  engine::Local<engine::Context> other = engine::Context::New(isolate());
  // Passing flags replaces the defaults, so this environment tracks unmanaged descriptors but does
  // not own the process state, unlike the fixture's.
  Environment second(env()->isolate_data(), other, {"fesk"}, {}, kTrackUnmanagedFds);
  EXPECT_NE(second.thread_id(), env()->thread_id());
  EXPECT_FALSE(second.owns_process_state());
  EXPECT_TRUE(second.tracks_unmanaged_fds());
  EXPECT_FALSE(second.options()->engineFlagMirror);
  // An explicit thread id is taken over unchanged, whereas the environments above were given
  // different ids without asking.
  Environment given(env()->isolate_data(), engine::Context::New(isolate()), {"fesk"}, {},
                    kEnvDefaultFlags, 77);
  EXPECT_EQ(given.thread_id(), 77u);
  // Two environments of one isolate share its values.
  EXPECT_TRUE(second.isolate_data()->owner_symbol() == env()->isolate_data()->owner_symbol());
  // Both environments are on the stack and are destroyed when the body ends, before TearDown
  // deletes the isolate data they use. They are marked as stopping first, as in the other
  // tear-downs.
  second.set_stopping(true);
  given.set_stopping(true);
}

TEST_F(EnvironmentTest, ContextsFindTheirEnvironment) {
  EXPECT_EQ(GetContextEnvironment(context()), env());
  EXPECT_EQ(GetIsolateEnvironment(isolate()), env());
  // An empty handle is a valid question here and gets a null answer.
  EXPECT_EQ(GetContextEnvironment(engine::Local<engine::Context>()), nullptr);

  engine::Local<engine::Context> bare = engine::Context::New(isolate());
  EXPECT_EQ(GetContextEnvironment(bare), nullptr);
  // Slot 32 alone is not enough: the tag must be fesk's.
  bare->SetAlignedPointerInEmbedderData(32, env());
  // The address of a local variable is suitably aligned for the slot but differs from the tag, so
  // the lookup must reject the context although slot 32 holds a real environment.
  bare->SetAlignedPointerInEmbedderData(35, &bare);
  EXPECT_EQ(GetContextEnvironment(bare), nullptr);
}

TEST_F(EnvironmentTest, PerIsolateValues) {
  PerIsolateData* data = env()->isolate_data();
  EXPECT_EQ(data->async_provider_name(PROVIDER_TCP)->Length(), 3);
  // The last index checks that the names still line up with the provider types at the end of the
  // table, where a missing or extra entry would show.
  engine::String::Utf8Value last(isolate(), data->async_provider_name(kAsyncProviderTypeCount - 1));
  EXPECT_STREQ(*last, AsyncProviderName(kAsyncProviderTypeCount - 1));
  std::set<std::string> descriptions;
  for (int i = 0; i < PerIsolateData::kSymbolCount; ++i) {
    engine::String::Utf8Value text(isolate(), data->symbol_at(i)->Description(isolate()));
    descriptions.insert(*text);
  }
  // The set merges equal descriptions, so a symbol that repeated another's text would lower the
  // count.
  EXPECT_EQ(descriptions.size(), 12u);
  // Private keys are invisible to scripts.
  engine::Local<engine::Object> object = engine::Object::New(isolate());
  object->SetPrivate(context(), data->arrow_message_private_symbol(), Str("x")).Check();
  object->SetPrivate(context(), data->decorated_private_symbol(), engine::True(isolate())).Check();
  SetGlobal("o", object);
  // Reflect.ownKeys also lists symbols and properties that are not enumerable, so 0 means that
  // script has no ordinary way to see the two keys.
  EXPECT_EQ(Number("Reflect.ownKeys(o).length"), 0);
  EXPECT_TRUE(object->HasPrivate(context(), data->arrow_message_private_symbol()).FromJust());
  // A key that was never set is reported as absent, so the private symbols do not stand for one
  // another.
  EXPECT_FALSE(object->HasPrivate(context(), data->external_buffer_private_symbol()).FromJust());
}

}  // namespace
}  // namespace fesk
