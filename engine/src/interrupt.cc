// Execution control: termination and interrupts.
//
// Both travel through the engine's interrupt: any thread sets what is wanted
// and calls JS_RequestInterruptCallback, and the engine calls OnInterrupt on
// the isolate's thread at its next interrupt check (loop heads and calls, in
// script and in WebAssembly). OnInterrupt first runs the queued interrupt
// callbacks, in the order they were requested, each once; then, when the
// isolate is terminating, it returns false, which makes the engine unwind
// without an exception that script could catch (finally blocks do not run).
// A native callback that returns while the isolate is terminating makes its
// caller unwind too (function.cc), so termination passes native frames.
//
// The termination stands until the host calls CancelTerminateExecution: when
// it has unwound to the outermost call, the failed call reports it to the
// TryCatch there (HasTerminated), and later calls into script fail at once
// (the engine checks for an interrupt as script starts), because OnInterrupt
// keeps the interrupt requested while the isolate terminates. So a
// termination that arrives while no script runs is not lost. Interrupts requested while no script runs wait for the
// next script; those still queued when the isolate is disposed are dropped.
#include "internal.h"

#include <mutex>

namespace engine {
namespace internal {

struct InterruptState {
  std::mutex mutex;
  std::vector<std::pair<InterruptCallback, void*>> queue;
};

namespace {

void RunInterrupts(IsolateImpl* iso) {
  InterruptState* state = iso->interrupts;
  for (;;) {
    std::vector<std::pair<InterruptCallback, void*>> batch;
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      if (state->queue.empty()) return;
      batch.swap(state->queue);
    }
    HandleScope scope(iso->api());
    for (auto& entry : batch) entry.first(iso->api(), entry.second);
  }
}

bool OnInterrupt(JSContext* cx) {
  auto* iso = static_cast<IsolateImpl*>(JS_GetContextPrivate(cx));
  if (iso == nullptr || iso->interrupts == nullptr) return true;
  RunInterrupts(iso);
  if (!iso->terminating.load()) return true;
  JS_RequestInterruptCallback(cx);
  return false;
}

}  // namespace

void InitInterrupts(IsolateImpl* iso) {
  iso->interrupts = new InterruptState();
  JS_AddInterruptCallback(iso->cx, OnInterrupt);
}

void DisposeInterrupts(IsolateImpl* iso) {
  delete iso->interrupts;
  iso->interrupts = nullptr;
}

}  // namespace internal

using internal::IsolateImpl;

void Isolate::TerminateExecution() {
  IsolateImpl* iso = IsolateImpl::From(this);
  iso->terminating.store(true);
  JS_RequestInterruptCallback(iso->cx);
}

void Isolate::CancelTerminateExecution() {
  IsolateImpl::From(this)->terminating.store(false);
}

bool Isolate::IsExecutionTerminating() { return IsolateImpl::From(this)->terminating.load(); }

void Isolate::RequestInterrupt(InterruptCallback callback, void* data) {
  IsolateImpl* iso = IsolateImpl::From(this);
  {
    std::lock_guard<std::mutex> lock(iso->interrupts->mutex);
    iso->interrupts->queue.emplace_back(callback, data);
  }
  JS_RequestInterruptCallback(iso->cx);
}

}  // namespace engine
