// A fixture for runtime-core tests: one isolate, one loop and one started,
// bootstrapped environment per test, torn down the way start-up does it
// (stop, cleanup, at-exit callbacks, delete), after which the loop must
// close cleanly: no handle may be left.
#ifndef FESK_TEST_CORE_ENV_TEST_H_
#define FESK_TEST_CORE_ENV_TEST_H_

#include <gtest/gtest.h>
#include <uv.h>

#include <string>

#include "core/binding_registry.h"
#include "core/buffer_allocator.h"
#include "core/environment.h"
#include "core/per_isolate_data.h"
#include "engine/engine.h"
#include "startup/binding_list.h"

class EnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Per-process registration installs the host hooks environments call.
    fesk::RegisterAllBindings();
    ASSERT_EQ(uv_loop_init(&loop_), 0);
    engine::Isolate::CreateParams params;
    params.array_buffer_allocator = buffer_allocator_;
    isolate_ = engine::Isolate::New(params);
    ASSERT_NE(isolate_, nullptr);
    isolate_->Enter();
    isolate_->SetMicrotasksPolicy(engine::MicrotasksPolicy::kExplicit);
    scope_ = new engine::HandleScope(isolate_);
    isolate_data_ = new fesk::PerIsolateData(isolate_, &loop_, nullptr, buffer_allocator_);
    context_ = engine::Context::New(isolate_);
    context_->Enter();
    env_ = new fesk::Environment(isolate_data_, context_, {"fesk", "test.js"}, {});
    env_->StartLoopHandles();
    env_->set_bootstrapped(true);
  }

  void TearDown() override {
    if (env_ != nullptr) DestroyEnvironment();
    delete isolate_data_;
    context_->Exit();
    delete scope_;
    isolate_->Exit();
    isolate_->Dispose();
    EXPECT_EQ(uv_loop_close(&loop_), 0) << "a handle was left open";
  }

  // Tear-down as start-up does it; the environment is gone afterwards.
  void DestroyEnvironment() {
    env_->set_can_call_into_script(false);
    env_->set_stopping(true);
    env_->StopWorkers();
    env_->RunCleanup();
    env_->RunAtExitCallbacks();
    delete env_;
    env_ = nullptr;
  }

  fesk::Environment* env() { return env_; }
  engine::Isolate* isolate() { return isolate_; }
  engine::Local<engine::Context> context() { return context_; }
  uv_loop_t* loop() { return &loop_; }

  engine::Local<engine::String> Str(const char* text) {
    return engine::String::NewFromUtf8(isolate_, text).ToLocalChecked();
  }

  // Runs `source` in the environment's context; empty when it threw.
  engine::MaybeLocal<engine::Value> Run(const char* source) {
    engine::ScriptOrigin origin(isolate_, Str("test.js"));
    engine::Local<engine::Script> script;
    if (!engine::Script::Compile(context_, Str(source), &origin).ToLocal(&script)) {
      return engine::MaybeLocal<engine::Value>();
    }
    return script->Run(context_);
  }
  engine::Local<engine::Value> RunChecked(const char* source) {
    return Run(source).ToLocalChecked();
  }
  engine::Local<engine::Function> Fn(const char* source) {
    return RunChecked(source).As<engine::Function>();
  }
  double Number(const char* source) {
    return RunChecked(source)->NumberValue(context_).FromJust();
  }
  std::string Text(const char* source) {
    engine::String::Utf8Value text(isolate_, RunChecked(source));
    return std::string(*text, text.length());
  }
  void SetGlobal(const char* name, engine::Local<engine::Value> value) {
    context_->Global()->Set(context_, Str(name), value).Check();
  }

  // A fresh exports object of the internal binding `name`.
  engine::Local<engine::Object> LoadBinding(const char* name) {
    fesk::BindingModule* module = fesk::ProcessBindingRegistry().FindInternal(name);
    EXPECT_NE(module, nullptr) << name;
    engine::Local<engine::Object> exports = engine::Object::New(isolate_);
    module->contextRegisterFunction(exports, engine::Undefined(isolate_), context_, nullptr);
    return exports;
  }

  // What the check phase of a loop iteration does, also when nothing keeps
  // the loop alive (unreferenced immediates).
  void RunImmediates() {
    engine::HandleScope scope(isolate_);
    env_->RunNativeImmediates(false);
  }

  // The runtime's allocator for the isolate, when a subclass sets one before
  // SetUp; it must outlive the isolate's backing stores.
  fesk::BufferAllocator* buffer_allocator_ = nullptr;

  void FullGC() {
    isolate_->RequestGarbageCollectionForTesting(engine::Isolate::GarbageCollectionType::kFull);
  }

 private:
  uv_loop_t loop_;
  engine::Isolate* isolate_ = nullptr;
  engine::HandleScope* scope_ = nullptr;
  fesk::PerIsolateData* isolate_data_ = nullptr;
  engine::Local<engine::Context> context_;
  fesk::Environment* env_ = nullptr;
};

#endif  // FESK_TEST_CORE_ENV_TEST_H_
