// The task-platform bridge (engine/platform.h) seen from the engine.
//
// Helper tasks: the engine's helper-task callback is process-wide and must be
// in place before the first runtime exists, or the engine starts its own
// threads; each call posts one worker task that runs JS::RunHelperThreadTask.
//
// Results for an isolate: the engine hands a Dispatchable to DispatchToLoop,
// from any thread. It is queued in the isolate's Shared record and a
// foreground task is posted that runs the queue on the isolate's thread. The
// engine requires that every Dispatchable it handed over and was accepted is
// run, or it waits for ever when the isolate is disposed; so disposal closes
// the queue (later ones are refused, which the engine accepts), runs what is
// left with ShuttingDown (which only frees it), and waits for the engine's
// tasks in flight before the Shared record goes. Tasks posted to the bridge
// hold the Shared record and do nothing once it is closed, so a bridge may
// run them late or drop them.
#include "internal.h"

#include <atomic>
#include <mutex>

#include "engine/platform.h"

namespace engine {
namespace internal {

namespace {

// Set before the first isolate, read by every isolate's thread (workers
// create theirs on their own threads): atomic, so no thread reads a torn or
// stale value.
std::atomic<TaskPlatformBridge*> g_platform{nullptr};
std::atomic<bool> g_helper_callback_installed{false};
std::atomic<bool> g_isolate_created{false};

class HelperTask : public Task {
 public:
  void Run() override { JS::RunHelperThreadTask(); }
};

void DispatchHelperTask(JS::DispatchReason) {
  g_platform.load()->PostWorkerTask(std::make_unique<HelperTask>());
}

void InstallHelperCallback() {
  JS::SetHelperThreadTaskCallback(DispatchHelperTask, g_platform.load()->NumberOfWorkerThreads(),
                                  g_platform.load()->WorkerThreadStackSize());
  g_helper_callback_installed = true;
}

// What tasks posted for an isolate share with it; it may outlive the isolate.
struct Shared {
  std::mutex mutex;
  IsolateImpl* iso;  // null once closed
  TaskPlatformBridge* bridge;
  std::vector<JS::Dispatchable*> dispatched;
};

class IsolateTask : public Task {
 public:
  IsolateTask(std::shared_ptr<Shared> shared, void (*run)(IsolateImpl*))
      : shared_(std::move(shared)), run_(run) {}
  void Run() override {
    IsolateImpl* iso;
    {
      std::lock_guard<std::mutex> lock(shared_->mutex);
      iso = shared_->iso;
    }
    if (iso == nullptr) return;
    IsolateImpl* previous = IsolateImpl::current_;
    IsolateImpl::current_ = iso;
    run_(iso);
    IsolateImpl::current_ = previous;
  }

 private:
  std::shared_ptr<Shared> shared_;
  void (*run_)(IsolateImpl*);
};

std::vector<JS::Dispatchable*> TakeDispatched(Shared* shared) {
  std::lock_guard<std::mutex> lock(shared->mutex);
  std::vector<JS::Dispatchable*> taken;
  taken.swap(shared->dispatched);
  return taken;
}

}  // namespace

struct PlatformState {
  std::shared_ptr<Shared> shared;
};

bool PostIsolateTask(IsolateImpl* iso, void (*run)(IsolateImpl* iso)) {
  if (iso->platform_state == nullptr) return false;
  const std::shared_ptr<Shared>& shared = iso->platform_state->shared;
  return shared->bridge->PostForegroundTask(iso->api(),
                                            std::make_unique<IsolateTask>(shared, run));
}

namespace {

void RunDispatched(IsolateImpl* iso) {
  for (JS::Dispatchable* d : TakeDispatched(iso->platform_state->shared.get())) {
    HandleScope scope(iso->api());
    d->run(iso->cx, JS::Dispatchable::NotShuttingDown);
  }
}

bool DispatchToLoop(void* closure, JS::Dispatchable* dispatchable) {
  auto* shared = static_cast<Shared*>(closure);
  Isolate* isolate;
  TaskPlatformBridge* bridge;
  std::shared_ptr<Shared> keep;
  {
    std::lock_guard<std::mutex> lock(shared->mutex);
    if (shared->iso == nullptr) return false;
    shared->dispatched.push_back(dispatchable);
    // Everything the post needs is taken under the lock: once it is released
    // the isolate may be disposed on its own thread, so its state is never
    // read after that (the isolate pointer only names the queue; a bridge
    // refuses tasks for an isolate it no longer serves).
    isolate = shared->iso->api();
    bridge = shared->bridge;
    keep = shared->iso->platform_state->shared;
  }
  // Accepted even if the bridge refuses the task: the queue is then run at
  // the next dispatch, or with ShuttingDown when the isolate is disposed.
  bridge->PostForegroundTask(isolate, std::make_unique<IsolateTask>(std::move(keep), RunDispatched));
  return true;
}

}  // namespace

void NoteWorkerTasksWaitForHost(int delta) {
  TaskPlatformBridge* platform = g_platform.load();
  if (platform != nullptr) platform->WorkerTasksWaitForHost(delta);
}

void InitProcessPlatform() {
  if (g_platform != nullptr && !g_helper_callback_installed) InstallHelperCallback();
}

void InitPlatform(IsolateImpl* iso) {
  g_isolate_created = true;
  if (iso->platform == nullptr) iso->platform = g_platform;
  if (iso->platform == nullptr) return;
  auto* state = new PlatformState();
  state->shared = std::make_shared<Shared>();
  state->shared->iso = iso;
  state->shared->bridge = iso->platform;
  iso->platform_state = state;
  JS::InitDispatchToEventLoop(iso->cx, DispatchToLoop, state->shared.get());
}

void DisposePlatform(IsolateImpl* iso) {
  PlatformState* state = iso->platform_state;
  if (state == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(state->shared->mutex);
    state->shared->iso = nullptr;
  }
  for (JS::Dispatchable* d : TakeDispatched(state->shared.get())) {
    d->run(iso->cx, JS::Dispatchable::ShuttingDown);
  }
  // Waits for the engine's tasks in flight; their results are refused.
  JS::ShutdownAsyncTasks(iso->cx);
  delete state;
  iso->platform_state = nullptr;
}

}  // namespace internal

bool Engine::SetPlatform(TaskPlatformBridge* platform) {
  if (internal::g_isolate_created || internal::g_helper_callback_installed) {
    return platform == internal::g_platform;
  }
  internal::g_platform = platform;
  if (Engine::IsInitialized()) internal::InitProcessPlatform();
  return true;
}

}  // namespace engine
