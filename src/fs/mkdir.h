// Directory creation: `mkdir` of the file-system binding, plain (one
// uv_fs_mkdir) or recursive (the directory with every missing ancestor).
//
// The recursive form keeps a stack of paths still to create in an
// FsContinuation and walks up the path at "/" when a creation fails with
// ENOENT, so parents are made before children; its result is the first
// directory it actually created (the topmost new one), or nothing when all
// existed. The synchronous loop and the asynchronous chain of requests take
// the same decision after every step (MkdirpStep in mkdir.cc), so they end
// alike:
//  - EACCES, ENOSPC, ENOTDIR, EPERM and ECANCELED end the operation;
//  - ENOENT for a path that has no parent to walk up to ends it with ENOENT
//    (it would otherwise derive the same parent for ever);
//  - any other failure is looked at with a stat: an existing directory lets
//    the operation go on with the paths still pending (so the requested
//    directory is always created before success is reported); something
//    else in its place ends it with EEXIST for the requested path and
//    ENOTDIR for an ancestor; a failed stat ends it with the creation's
//    own error;
//  - a step that libuv refuses at once ends the operation with that code,
//    so the chain always completes.
// The asynchronous chain issues its steps to libuv itself, on the loop
// thread, so its steps run on libuv's thread pool rather than the file-system
// pool of the binding's other calls.
#ifndef FESK_FS_MKDIR_H_
#define FESK_FS_MKDIR_H_

#include <uv.h>

#include <string>
#include <vector>

#include "core/memory_graph.h"

namespace fesk {
namespace fs {

class FsContinuation : public HeapRetainer {
 public:
  FsContinuation(uv_loop_t* loop, uv_fs_t* req, int mode, const std::string& path)
      : loop_(loop), req_(req), mode_(mode), pending_{path} {}

  uv_loop_t* loop() const { return loop_; }
  uv_fs_t* req() const { return req_; }
  int mode() const { return mode_; }
  void set_done(uv_fs_cb done) { done_ = done; }

  bool HasPending() const { return !pending_.empty(); }
  void PushPath(const std::string& path) { pending_.push_back(path); }
  std::string PopPath();
  void MaybeSetFirstPath(const std::string& path) {
    if (first_path_.empty()) first_path_ = path;
  }
  const std::string& first_path() const { return first_path_; }

  // The path of the step in progress and the error its creation gave
  // (kept while its stat runs).
  const std::string& current() const { return current_; }
  void set_current(const std::string& path) { current_ = path; }
  int mkdir_result() const { return mkdir_result_; }
  void set_mkdir_result(int result) { mkdir_result_ = result; }

  // Ends an asynchronous operation: the result goes into the request and
  // the done callback gets it.
  void Finish(int result);

  void MemoryInfo(MemoryGraph* graph) const override;
  const char* MemoryInfoName() const override { return "FsContinuation"; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  uv_loop_t* loop_;
  uv_fs_t* req_;
  int mode_;
  uv_fs_cb done_ = nullptr;
  std::vector<std::string> pending_;
  std::string first_path_;
  std::string current_;
  int mkdir_result_ = 0;
};

// The recursive creation, synchronously (the callback is ignored) or as a
// chain of requests that ends with `done`; both take their state from `cont`
// and have the shape of a libuv call.
int MkdirpSync(uv_loop_t* loop, uv_fs_t* req, FsContinuation* cont, uv_fs_cb done);
int MkdirpAsync(uv_loop_t* loop, uv_fs_t* req, FsContinuation* cont, uv_fs_cb done);

}  // namespace fs
}  // namespace fesk

#endif  // FESK_FS_MKDIR_H_
