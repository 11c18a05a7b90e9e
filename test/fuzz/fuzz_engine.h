// The engine the fuzz targets run their inputs in: one isolate with one
// entered context, made on the first input and torn down at exit. It must
// be gone before the libraries' own static destructors run at exit, or they
// find its locks still held.
#ifndef FESK_TEST_FUZZ_FUZZ_ENGINE_H_
#define FESK_TEST_FUZZ_FUZZ_ENGINE_H_

#include <cstdlib>

#include "engine/engine.h"

namespace fuzz {

struct Engine {
  Engine() {
    if (!engine::Engine::Initialize()) __builtin_trap();
    isolate = engine::Isolate::New(engine::Isolate::CreateParams());
    isolate->Enter();
    scope = new engine::HandleScope(isolate);
    context = engine::Context::New(isolate);
    context->Enter();
  }
  void TearDown() {
    context->Exit();
    delete scope;
    isolate->Exit();
    isolate->Dispose();
    engine::Engine::Shutdown();
  }
  engine::Isolate* isolate;
  engine::HandleScope* scope;
  engine::Local<engine::Context> context;
};

inline Engine* TheEngine() {
  static Engine* engine = [] {
    auto* made = new Engine();
    atexit([] { TheEngine()->TearDown(); });
    return made;
  }();
  return engine;
}

}  // namespace fuzz

#endif  // FESK_TEST_FUZZ_FUZZ_ENGINE_H_
