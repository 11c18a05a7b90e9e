// mkdir and the recursive creation; see mkdir.h.
#include "fs/mkdir.h"

#include <sys/stat.h>

#include "core/assert.h"
#include "core/binding_methods.h"
#include "core/environment.h"
#include "core/value_bytes.h"
#include "encoding/byte_encoding.h"
#include "fs/fs_methods.h"
#include "fs/fs_request.h"

namespace fesk {
namespace fs {

namespace {

// Creates a directory, alone or with its missing ancestors, for synchronous and asynchronous
// callers. MkDir checks the arguments and picks one of four routes by whether a request object
// came with the call and whether the creation is recursive. Both recursive routes keep their state
// in an FsContinuation and let AfterMkdirStep and AfterStatStep choose the next move. MkdirpSync
// does so in a loop, while MkdirpAsync starts a chain in which each libuv callback calls Continue,
// which reuses the same request for the next step until Finish hands the outcome to AfterMkdirp.
constexpr char kMkdirSyscall[] = "mkdir";

// What the operation does after a step.
struct MkdirpStep {
  enum Action { kNext, kStat, kEnd } action;
  int result;
};

// The text before the last "/" of `path`; all of it when there is none.
std::string Parent(const std::string& path) {
  // "a/b" gives "a", "/a" gives an empty string and "a" gives "a" itself; AfterMkdirStep takes the
  // last two as having no parent left to try.
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(0, slash);
}

MkdirpStep AfterMkdirStep(FsContinuation* cont, const std::string& path, int result) {
  switch (result) {
    case 0:
      // Ancestors are created before their descendants, so the first success is the topmost new
      // directory and later calls leave it alone.
      cont->MaybeSetFirstPath(path);
      return cont->HasPending() ? MkdirpStep{MkdirpStep::kNext, 0} : MkdirpStep{MkdirpStep::kEnd, 0};
    case UV_EACCES:
    case UV_ENOSPC:
    case UV_ENOTDIR:
    case UV_EPERM:
    case UV_ECANCELED:
      return {MkdirpStep::kEnd, result};
    case UV_ENOENT: {
      std::string parent = Parent(path);
      if (parent.empty() || parent == path) return {MkdirpStep::kEnd, result};
      // The list is popped from the back, so the parent must be pushed last. With "a/b" and no
      // "a", the list becomes "a/b", "a"; "a" is created first and "a/b" is then tried again.
      cont->PushPath(path);
      cont->PushPath(parent);
      return {MkdirpStep::kNext, 0};
    }
    default:
      return {MkdirpStep::kStat, result};
  }
}

// `stat_result` and `is_directory` describe the path whose creation failed
// with `mkdir_result`.
MkdirpStep AfterStatStep(FsContinuation* cont, int mkdir_result, int stat_result,
                         bool is_directory) {
  if (stat_result == 0 && is_directory) {
    return cont->HasPending() ? MkdirpStep{MkdirpStep::kNext, 0} : MkdirpStep{MkdirpStep::kEnd, 0};
  }
  // The path was popped before its creation, so anything still pending is a descendant and this
  // path is an ancestor. EEXIST with a failed stat also lands here, as for a symbolic link whose
  // target is missing.
  if (stat_result == 0 || mkdir_result == UV_EEXIST) {
    // Something that is not a directory is in the way.
    return {MkdirpStep::kEnd, cont->HasPending() ? UV_ENOTDIR : UV_EEXIST};
  }
  return {MkdirpStep::kEnd, mkdir_result};
}

bool IsDirectory(const uv_fs_t* req) { return S_ISDIR(req->statbuf.st_mode); }

void AfterMkdirpStat(uv_fs_t* req);

// Starts the creation of the next pending path; ends the operation when
// libuv refuses it.
int StartNext(FsContinuation* cont, uv_fs_cb after_mkdir) {
  // The path is kept in the continuation because the callback needs it later, for a stat or to
  // derive the parent. PopPath asserts that something is pending, which holds since kNext is
  // chosen only then.
  cont->set_current(cont->PopPath());
  int result = uv_fs_mkdir(cont->loop(), cont->req(), cont->current().c_str(), cont->mode(),
                           after_mkdir);
  return result;
}

void AfterMkdirpMkdir(uv_fs_t* req);

void Continue(FsContinuation* cont, const MkdirpStep& step) {
  uv_fs_t* req = cont->req();
  if (step.action == MkdirpStep::kEnd) {
    // The request still holds the path of this step, for the error.
    cont->Finish(step.result);
    return;
  }
  // Each libuv call sets the request up afresh, so what the last step allocated must be released
  // first. The callers have already read the result and the stat buffer into the step.
  uv_fs_req_cleanup(req);
  int result;
  if (step.action == MkdirpStep::kStat) {
    cont->set_mkdir_result(step.result);
    result = uv_fs_stat(cont->loop(), req, cont->current().c_str(), AfterMkdirpStat);
  } else {
    result = StartNext(cont, AfterMkdirpMkdir);
  }
  // A refused call never runs its callback, so the operation has to be ended here or the caller
  // would wait for ever.
  if (result < 0) cont->Finish(result);
}

FsContinuation* ContinuationOf(uv_fs_t* req) {
  FsContinuation* cont = FsReq::From(req)->continuation().get();
  CHECK_NOT_NULL(cont);
  return cont;
}

void AfterMkdirpMkdir(uv_fs_t* req) {
  FsContinuation* cont = ContinuationOf(req);
  Continue(cont, AfterMkdirStep(cont, cont->current(), static_cast<int>(req->result)));
}

void AfterMkdirpStat(uv_fs_t* req) {
  FsContinuation* cont = ContinuationOf(req);
  int stat_result = static_cast<int>(req->result);
  Continue(cont, AfterStatStep(cont, cont->mkdir_result(), stat_result,
                               stat_result == 0 && IsDirectory(req)));
}

// The completion of a recursive call.
void AfterMkdirp(uv_fs_t* req) {
  FsReq* wrap = FsReq::From(req);
  FsReqAfterScope after(wrap, req);
  if (!after.Proceed()) return;
  const std::string first_path = wrap->continuation()->first_path();
  if (first_path.empty()) {
    wrap->Resolve(engine::Undefined(after.isolate()));
    return;
  }
  engine::Local<engine::Value> error;
  engine::Local<engine::Value> text;
  if (EncodeCString(after.isolate(), first_path.c_str(), wrap->encoding(), &error)
          .ToLocal(&text)) {
    wrap->Resolve(text);
  } else {
    after.Reject(error);
  }
}

}  // namespace

std::string FsContinuation::PopPath() {
  CHECK(!pending_.empty());
  std::string path = std::move(pending_.back());
  pending_.pop_back();
  return path;
}

void FsContinuation::Finish(int result) {
  // After a stat the request holds the stat's result, so the operation's own result must replace
  // it before the callback reads it.
  req_->result = result;
  done_(req_);
}

void FsContinuation::MemoryInfo(MemoryGraph* graph) const {
  for (const std::string& path : pending_) graph->AddVertex("path", path.size() + 1, "paths");
}

int MkdirpSync(uv_loop_t* loop, uv_fs_t* req, FsContinuation* cont, uv_fs_cb) {
  while (cont->HasPending()) {
    const std::string path = cont->PopPath();
    int result = uv_fs_mkdir(loop, req, path.c_str(), cont->mode(), nullptr);
    MkdirpStep step = AfterMkdirStep(cont, path, result);
    if (step.action == MkdirpStep::kStat) {
      // The same request serves the stat next, so the creation's data is released first; its error
      // lives on in the local result.
      uv_fs_req_cleanup(req);
      int stat_result = uv_fs_stat(loop, req, path.c_str(), nullptr);
      step = AfterStatStep(cont, result, stat_result, stat_result == 0 && IsDirectory(req));
    }
    uv_fs_req_cleanup(req);
    if (step.action == MkdirpStep::kEnd) return step.result;
  }
  // Reached only when nothing was pending at the start, since a last successful step returns
  // through kEnd.
  return 0;
}

int MkdirpAsync(uv_loop_t*, uv_fs_t*, FsContinuation* cont, uv_fs_cb done) {
  cont->set_done(done);
  // A refusal of the first step is returned to the caller, as a libuv call would do, and the done
  // callback is not run for it.
  return StartNext(cont, AfterMkdirpMkdir);
}

void MkDir(const Info& info) {
  Environment* env = GetCallerEnvironment(info);
  engine::Isolate* isolate = info.GetIsolate();
  CHECK_ARG_COUNT(info, 4);
  ValueBytes path(isolate, info[0]);
  CHECK_NOT_NULL(*path);
  CHECK_ARG(info, 1, IsInt32);
  const int mode = info[1].As<engine::Int32>()->Value();
  CHECK_ARG(info, 2, IsBoolean);
  const bool recursive = info[2]->IsTrue();

  FsReq* req;

  if (!GetFsReq(info, 3, &req)) return;

  if (req != nullptr) {
    if (!recursive) {
      FsAsyncCall(info, req, kMkdirSyscall, kUtf8, AfterNoArgs, uv_fs_mkdir, *path, mode);
      return;
    }
    // The request owns the continuation, so it outlives this call and every callback can find it
    // again through ContinuationOf.
    req->continuation() =
        std::make_unique<FsContinuation>(env->event_loop(), req->req(), mode, *path);
    FsAsyncCall(info, req, kMkdirSyscall, kUtf8, AfterMkdirp, OnLoopThread(MkdirpAsync),
                req->continuation().get());
    return;
  }

  FsSyncReq sync(env, info, 4);
  if (!recursive) {
    sync.Call(kMkdirSyscall, uv_fs_mkdir, *path, mode);
    return;
  }
  sync.continuation() =
      std::make_unique<FsContinuation>(env->event_loop(), sync.req(), mode, *path);
  FsContinuation* cont = sync.continuation().get();
  // With no directory created, the call leaves its return value unset, matching the undefined that
  // AfterMkdirp resolves with.
  if (sync.Call(kMkdirSyscall, MkdirpSync, cont) < 0 || cont->first_path().empty()) return;
  engine::Local<engine::Value> error;
  engine::Local<engine::Value> text;
  if (EncodeCString(isolate, cont->first_path().c_str(), kUtf8, &error).ToLocal(&text)) {
    info.GetReturnValue().Set(text);
  } else {
    sync.SetError(error);
  }
}

}  // namespace fs
}  // namespace fesk
