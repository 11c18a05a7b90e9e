// EnvResources: the count an environment keeps of what it must wait for or
// close before it may end: its handle and request wrappers, the requests in
// flight, the handles closing, the binding objects alive, its child
// workers, the descriptors it tracks and the handles it closes itself.
// DrainLoop (environment_teardown.cc) runs the loop until the counts allow.
//
// Easy to get wrong:
//  - a count that goes below zero is our bug, not the user's: lowering the
//    count of requests in flight checks it;
//  - the lists are intrusive (ListLink): a wrapper unlinks itself in its
//    destructor, so a walk takes the next link before acting on one.
#ifndef FESK_CORE_ENV_RESOURCES_H_
#define FESK_CORE_ENV_RESOURCES_H_

#include <uv.h>

#include <cstdint>
#include <list>
#include <unordered_set>

namespace fesk {

class ChildThread;
class Environment;

// An intrusive doubly linked list of objects that embed a ListLink; the
// environment's lists of handle and request wrappers. Walks go from the
// oldest; an unlinked link points to itself. A link knows its owner.
class ListLink {
 public:
  explicit ListLink(void* owner = nullptr) : prev_(this), next_(this), owner_(owner) {}
  ~ListLink() { Unlink(); }
  ListLink(const ListLink&) = delete;
  ListLink& operator=(const ListLink&) = delete;

  bool IsLinked() const { return next_ != this; }
  void Unlink() {
    prev_->next_ = next_;
    next_->prev_ = prev_;
    prev_ = next_ = this;
  }
  // Appends `link` before this head.
  void PushBack(ListLink* link) {
    link->Unlink();
    link->prev_ = prev_;
    link->next_ = this;
    prev_->next_ = link;
    prev_ = link;
  }
  ListLink* next() const { return next_; }
  void* owner() const { return owner_; }

 private:
  ListLink* prev_;
  ListLink* next_;
  void* const owner_;
};

class EnvResources {
 public:
  using HandleCleanupCallback = void (*)(Environment* env, uv_handle_t* handle, void* arg);
  // A handle of the environment's own, closed by `cb` during the drain.
  struct HandleCleanup {
    uv_handle_t* handle;
    HandleCleanupCallback cb;
    void* arg;
  };

  EnvResources() { tracked_fds_.reserve(16); }
  EnvResources(const EnvResources&) = delete;
  EnvResources& operator=(const EnvResources&) = delete;

  ListLink* handle_wraps() { return &handle_wraps_; }
  ListLink* request_wraps() { return &request_wraps_; }
  const ListLink* request_wraps() const { return &request_wraps_; }

  int32_t requests_in_flight() const { return requests_in_flight_; }
  void IncreaseRequestsInFlight() { ++requests_in_flight_; }
  // Going below zero is an assertion failure.
  void DecreaseRequestsInFlight();

  int32_t closing_handles() const { return closing_handles_; }
  void IncreaseClosingHandles() { ++closing_handles_; }
  void DecreaseClosingHandles() { --closing_handles_; }

  uint64_t live_binding_objects() const { return live_binding_objects_; }
  void IncreaseLiveBindingObjects() { ++live_binding_objects_; }
  void DecreaseLiveBindingObjects() { --live_binding_objects_; }

  // What the drain still waits for.
  bool HasPendingWork() const {
    return closing_handles_ != 0 || requests_in_flight_ != 0 || handle_wraps_.IsLinked();
  }

  std::unordered_set<ChildThread*>& child_workers() { return child_workers_; }
  std::unordered_set<int>& tracked_fds() { return tracked_fds_; }
  const std::unordered_set<int>& tracked_fds() const { return tracked_fds_; }
  std::list<HandleCleanup>& handle_cleanups() { return handle_cleanups_; }

 private:
  ListLink handle_wraps_;
  ListLink request_wraps_;
  int32_t requests_in_flight_ = 0;
  int32_t closing_handles_ = 0;
  uint64_t live_binding_objects_ = 0;
  std::unordered_set<ChildThread*> child_workers_;
  std::unordered_set<int> tracked_fds_;
  std::list<HandleCleanup> handle_cleanups_;
};

}  // namespace fesk

#endif  // FESK_CORE_ENV_RESOURCES_H_
