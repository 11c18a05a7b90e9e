// ChildThread: what the runtime core knows of a thread an environment
// started with an environment of its own (a worker). The worker area
// implements it; core only records its children, asks them to stop and
// joins them when the parent tears down, and finds a worker's parent.
//
// Easy to get wrong: Exit may come from any thread and before the child's
// environment exists; JoinThread forgets the child in its parent, so a
// caller walking the parent's set must take the child out first.
#ifndef FESK_CORE_CHILD_THREAD_H_
#define FESK_CORE_CHILD_THREAD_H_

#include <cstdint>
#include <functional>

namespace fesk {

class Environment;

class ChildThread {
 public:
  ChildThread(const ChildThread&) = delete;
  ChildThread& operator=(const ChildThread&) = delete;

  Environment* parent_env() const { return parent_env_; }

  // Asks the child to stop with `code`; any thread.
  virtual void Exit(int32_t code, const char* error_code = nullptr,
                    const char* error_message = nullptr) = 0;
  // Waits for the thread, forgets it in the parent and reports the exit.
  virtual void JoinThread() = 0;
  // Queues `task` as an interrupt of the child's environment while it runs
  // (decided under the child's lock, so that the environment cannot end in
  // between); false, with `task` dropped, when there is none. A queued task
  // runs on the child's thread, or is destroyed uncalled when the child
  // ends first. Any thread.
  virtual bool QueueInterrupt(std::function<void(Environment*)> task) {
    static_cast<void>(task);
    return false;
  }

 protected:
  explicit ChildThread(Environment* parent) : parent_env_(parent) {}
  virtual ~ChildThread() = default;

  Environment* const parent_env_;
};

}  // namespace fesk

#endif  // FESK_CORE_CHILD_THREAD_H_
