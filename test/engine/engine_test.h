// A fixture for engine-layer tests: one isolate and one entered context per
// test, with helpers to run script and force collections.
#ifndef FESK_TEST_ENGINE_ENGINE_TEST_H_
#define FESK_TEST_ENGINE_ENGINE_TEST_H_

#include <gtest/gtest.h>

#include <string>

#include "engine/engine.h"

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    isolate_ = engine::Isolate::New(engine::Isolate::CreateParams());
    ASSERT_NE(isolate_, nullptr);
    isolate_->Enter();
    scope_ = new engine::HandleScope(isolate_);
    context_ = engine::Context::New(isolate_);
    context_->Enter();
  }

  void TearDown() override {
    context_->Exit();
    delete scope_;
    isolate_->Exit();
    isolate_->Dispose();
  }

  engine::Isolate* isolate() { return isolate_; }
  engine::Local<engine::Context> context() { return context_; }

  engine::Local<engine::String> Str(const char* text) {
    return engine::String::NewFromUtf8(isolate_, text).ToLocalChecked();
  }

  // Runs `source` as a script named `name`; empty when it threw.
  engine::MaybeLocal<engine::Value> Run(const char* source, const char* name = "test.js") {
    engine::ScriptOrigin origin(isolate_, Str(name));
    engine::Local<engine::Script> script;
    if (!engine::Script::Compile(context_, Str(source), &origin).ToLocal(&script)) {
      return engine::MaybeLocal<engine::Value>();
    }
    return script->Run(context_);
  }

  // Runs `source` for what it does; a throw fails the test.
  void RunOk(const char* source, const char* name = "test.js") {
    EXPECT_FALSE(Run(source, name).IsEmpty()) << "threw: " << source;
  }

  std::string Utf8(engine::Local<engine::Value> value) {
    engine::String::Utf8Value text(isolate_, value);
    return *text == nullptr ? std::string("<failed>") : std::string(*text, text.length());
  }

  void MinorGC() {
    isolate_->RequestGarbageCollectionForTesting(
        engine::Isolate::GarbageCollectionType::kMinor);
  }
  void FullGC() {
    isolate_->RequestGarbageCollectionForTesting(
        engine::Isolate::GarbageCollectionType::kFull);
  }

 private:
  engine::Isolate* isolate_ = nullptr;
  engine::HandleScope* scope_ = nullptr;
  engine::Local<engine::Context> context_;
};

#endif  // FESK_TEST_ENGINE_ENGINE_TEST_H_
