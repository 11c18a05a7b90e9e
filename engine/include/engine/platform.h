// The task-platform bridge: what the host's task platform offers the engine.
//
// The engine has background work (compiling WebAssembly and hot functions,
// parsing, parts of collections) that it hands out as helper tasks, and
// results of that work (a finished WebAssembly compilation, ...) that must be
// delivered on the thread of the isolate that asked for them. A bridge given
// to Engine::SetPlatform receives both: helper tasks go to its worker pool,
// results go to the isolate's foreground queue. Without a bridge the engine
// runs its own helper threads, and WebAssembly's promise-returning calls
// (which need a foreground queue) are refused with an error.
//
// Two things are easy to get wrong:
//  - PostWorkerTask is called while the engine holds its own locks: it must
//    only queue the task, never run it in place or call into the engine;
//  - the pool must keep running until Engine::Shutdown has returned, which
//    waits for the helper tasks in flight.
#ifndef FESK_ENGINE_PLATFORM_H_
#define FESK_ENGINE_PLATFORM_H_

#include <cstddef>
#include <memory>

namespace engine {

class Isolate;

class Task {
 public:
  virtual ~Task() = default;
  virtual void Run() = 0;
};

class TaskPlatformBridge {
 public:
  virtual ~TaskPlatformBridge() = default;

  // The pool's size and the stack size of its threads in bytes; read once,
  // when the bridge is installed. The engine needs at least 2 MiB of stack.
  virtual size_t NumberOfWorkerThreads() = 0;
  virtual size_t WorkerThreadStackSize() = 0;

  // Runs `task` once on one of the pool's threads. Any thread may call this.
  virtual void PostWorkerTask(std::unique_ptr<Task> task) = 0;

  // Runs `task` once on `isolate`'s thread, from its event loop and outside
  // any script, then (as after any callback) the host runs its microtask
  // checkpoint. Any thread may call this. Returns false once the isolate no
  // longer takes tasks; a task that is accepted but never run may simply be
  // destroyed.
  virtual bool PostForegroundTask(Isolate* isolate, std::unique_ptr<Task> task) = 0;

  // `delta` (+1 or -1) worker tasks now wait, or no longer wait, for work
  // of an isolate's thread: a streaming WebAssembly compilation holds its
  // task until the host ends the stream. A pool that waits for its tasks to
  // be done must not wait for those, or it waits for ever. Any thread may
  // call this.
  virtual void WorkerTasksWaitForHost(int delta) { (void)delta; }
};

}  // namespace engine

#endif  // FESK_ENGINE_PLATFORM_H_
