// Cleanup hooks and the environment's end-of-life services: at-exit
// callbacks, descriptor tracking, stopping child workers, the parent
// environment of a worker, and the stack print of synchronous calls.
//
// RunCleanup runs the hooks newest first, pass after pass, draining the
// loop and the callback queues after each pass, until no hook and no queued
// callback is left: hooks added meanwhile (by other hooks, by immediates,
// by objects made during a drain) run in a later pass. Requests have no
// hooks: each pass first frees those left on the request list (after the
// drain, none is in flight), as their hooks, being newer than their
// owners', would have run first.
#include <uv.h>

#include <algorithm>
#include <cstdio>

#include "core/assert.h"
#include "core/binding_object.h"
#include "core/environment.h"
#include "core/exception_print.h"
#include "core/formatter.h"
#include "core/host_hooks.h"
#include "core/request_wrap.h"

namespace fesk {

namespace {
TraceSiteSlot cleanup_site;
TraceSiteSlot at_exit_site;
constexpr char kEnvironmentCategory[] = "fesk.environment";
constexpr char kFdTrackedTwice[] = "File descriptor %d is already tracked as open";
constexpr char kFdNotTracked[] = "File descriptor %d was closed but is not tracked as open";
}  // namespace

void Environment::AddCleanupHook(CleanupCallback fn, void* arg) {
  bool inserted = cleanup_hooks_.Add(fn, arg);
  CHECK(inserted);
}

void Environment::RemoveCleanupHook(CleanupCallback fn, void* arg) {
  cleanup_hooks_.Remove(fn, arg);
}

bool Environment::HasCleanupHook(CleanupCallback fn, void* arg) const {
  return cleanup_hooks_.Has(fn, arg);
}

void Environment::RunCleanup() {
  cleanup_running_ = true;
  TraceScope trace(&cleanup_site, kEnvironmentCategory, "RunCleanup");
  bindings_.ClearData();
  DrainLoop();

  bool requests_left = CleanUpRequests();
  while (requests_left || !cleanup_hooks_.empty() || immediates_.native.size() != 0 ||
         immediates_.threadsafe.size() != 0 || immediates_.interrupts.size() != 0) {
    for (const CleanupHookSet::Entry& hook : cleanup_hooks_.NewestFirst()) {
      if (!cleanup_hooks_.Has(hook.fn, hook.arg)) continue;  // an earlier hook removed it
      hook.fn(hook.arg);
      cleanup_hooks_.Remove(hook.fn, hook.arg);
    }
    DrainLoop();
    requests_left = CleanUpRequests();
  }

  CloseTrackedFds();
}

bool Environment::CleanUpRequests() {
  // Freeing one request may free others (it lets go of its owner, which may
  // hold finished ones for reuse): walk weak references taken beforehand,
  // never the list itself.
  std::vector<WeakRef> left;
  for (ListLink* link = resources_.request_wraps()->next(); link != resources_.request_wraps();
       link = link->next()) {
    BindingObject* request = RequestListEntry::FromListLink(link)->OwnerWrap();
    if (!request->detached()) left.emplace_back(request);
  }
  for (const WeakRef& request : left) {
    BindingObject* object = request.get();
    if (object != nullptr && !object->detached()) BindingObject::CleanupHook(object);
  }
  return !left.empty();
}

void Environment::CloseTrackedFds() {
  for (int fd : resources_.tracked_fds()) {
    uv_fs_t req;
    uv_fs_close(nullptr, &req, fd, nullptr);
    uv_fs_req_cleanup(&req);
  }
}

void Environment::AtExit(CleanupCallback fn, void* arg) { at_exit_functions_.emplace_back(fn, arg); }

void Environment::RunAtExitCallbacks() {
  TraceScope trace(&at_exit_site, kEnvironmentCategory, "AtExit");
  // A callback may append more; they are reached in the same walk.
  for (auto it = at_exit_functions_.begin(); it != at_exit_functions_.end(); ++it) {
    it->first(it->second);
  }
  at_exit_functions_.clear();
}

void Environment::TrackFd(int fd) {
  if (!tracks_unmanaged_fds()) return;
  if (!resources_.tracked_fds().insert(fd).second) {
    (void)GetHostHooks().raise_process_warning(this, FormatString(kFdTrackedTwice, fd).c_str(),
                                                nullptr, nullptr);
  }
}

void Environment::UntrackFd(int fd) {
  if (!tracks_unmanaged_fds()) return;
  if (resources_.tracked_fds().erase(fd) == 0) {
    (void)GetHostHooks().raise_process_warning(this, FormatString(kFdNotTracked, fd).c_str(),
                                                nullptr, nullptr);
  }
}

void Environment::StopWorkers() {
  while (!resources_.child_workers().empty()) {
    ChildThread* worker = *resources_.child_workers().begin();
    resources_.child_workers().erase(resources_.child_workers().begin());
    worker->Exit(1);
    worker->JoinThread();
  }
}

Environment* Environment::ParentEnvironment() const {
  ChildThread* worker = isolate_data_->worker_context();
  return worker == nullptr ? nullptr : worker->parent_env();
}

void Environment::RegisterHandleCleanups() {
  for (uv_handle_t* handle : {reinterpret_cast<uv_handle_t*>(&loop_handles_.timer),
                              reinterpret_cast<uv_handle_t*>(&loop_handles_.immediate_check),
                              reinterpret_cast<uv_handle_t*>(&loop_handles_.immediate_idle),
                              reinterpret_cast<uv_handle_t*>(&loop_handles_.idle_prepare),
                              reinterpret_cast<uv_handle_t*>(&loop_handles_.idle_check),
                              reinterpret_cast<uv_handle_t*>(&loop_handles_.cross_thread_async)}) {
    resources_.handle_cleanups().push_back(
        EnvResources::HandleCleanup{handle, CloseOwnedHandle, nullptr});
  }
}

void Environment::PrintSyncCallStack() {
  if (!diagnostics_.trace_sync_io) return;
  engine::HandleScope scope(isolate_);
  fprintf(stderr, "(fesk:%d) WARNING: Detected use of sync API\n", uv_os_getpid());
  PrintStackFrames(isolate_, engine::StackTrace::CurrentStackTrace(
                                 isolate_, 10, engine::StackTrace::kDetailed));
}

}  // namespace fesk
