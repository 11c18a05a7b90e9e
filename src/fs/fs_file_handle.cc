// Open-file handles of the "fs" binding: openAsHandle(path, flags, mode,
// request slot) opens a file and gives an FsFileHandle that owns the
// descriptor, so script that holds the handle cannot name another
// descriptor in its place. The handle answers descriptor() (-1 once it no
// longer owns one), close(request slot) in the method shape of
// fs_request.h, and releaseDescriptor(), which gives the descriptor up
// without closing it and answers it.
//
// Easy to get wrong:
//  - a close that has started, or a handle that is closed or released,
//    refuses another close with EBADF through the usual error road, never an
//    assertion: user calls reach these methods through the promise API;
//  - when libuv refuses at once to start a close, the handle is open again
//    (the promise is already rejected) so it can be closed later or
//    collected without a fault;
//  - a handle collected while it owns its descriptor closes it synchronously
//    and says so on the next immediate pass: a process warning naming the
//    descriptor (with a deprecation notice the first time in the
//    environment), or an uncaught libuv error when the close failed.
#include <uv.h>

#include <cstdio>

#include "core/assert.h"
#include "core/async_resource_wrap.h"
#include "core/binding_methods.h"
#include "core/environment.h"
#include "fs/fs_file_handle.h"
#include "fs/fs_methods.h"
#include "fs/fs_request.h"
#include "process/system_errors.h"
#include "process/warnings.h"

namespace fesk {
namespace fs {

namespace {

constexpr char kClassName[] = "FsFileHandle";
constexpr char kOpenSyscall[] = "open";
constexpr char kCloseSyscall[] = "close";
constexpr char kCollectedDeprecationCode[] = "FESK_DEP_FILEHANDLE_GC";
constexpr char kCollectedDeprecation[] =
    "Closing a file handle on garbage collection is deprecated: close it explicitly";

// A libuv-shaped call that fails at once with `code`.
int Refuse(uv_loop_t*, uv_fs_t*, int code, uv_fs_cb) { return code; }

}  // namespace

FsFileHandle::FsFileHandle(Environment* env, engine::Local<engine::Object> object, int fd)
    : AsyncResourceWrap(env, object, PROVIDER_FILEHANDLE), fd_(fd) {
  MakeWeak();
}

FsFileHandle::~FsFileHandle() {
  if (fd_ < 0) return;
  const int fd = fd_;
  uv_fs_t req;
  const int result = uv_fs_close(nullptr, &req, fd, nullptr);
  uv_fs_req_cleanup(&req);
  fd_ = -1;
  env()->SetImmediate(
      [result, fd](Environment* env) {
        engine::Isolate* isolate = env->isolate();
        engine::HandleScope scope(isolate);
        char message[96];
        if (result < 0) {
          snprintf(message, sizeof(message),
                   "Closing file descriptor %d on garbage collection failed", fd);
          isolate->ThrowException(MakeUvError(isolate, result, kCloseSyscall, message));
          return;
        }
        snprintf(message, sizeof(message), "Closing file descriptor %d on garbage collection",
                 fd);
        if (RaiseProcessWarning(env, message).IsNothing()) return;
        if (env->emit_filehandle_warning()) {
          env->set_emit_filehandle_warning(false);
          (void)RaiseDeprecationWarning(env, kCollectedDeprecation, kCollectedDeprecationCode);
        }
      },
      result < 0);
}

FsFileHandle* FsFileHandle::New(Environment* env, int fd) {
  engine::Local<engine::Object> object;
  if (!env->file_handle_template()->InstanceTemplate()->NewInstance(env->context()).ToLocal(
          &object)) {
    return nullptr;
  }
  return new FsFileHandle(env, object, fd);
}

void FsFileHandle::Construct(const Info& info) { CHECK(info.IsConstructCall()); }

void FsFileHandle::Descriptor(const Info& info) {
  FsFileHandle* self = Unwrap<FsFileHandle>(info.This());
  info.GetReturnValue().Set(self == nullptr || self->closing_ ? -1 : self->fd_);
}

void FsFileHandle::ReleaseDescriptor(const Info& info) {
  FsFileHandle* self = Unwrap<FsFileHandle>(info.This());
  if (self == nullptr || self->closing_ || self->fd_ < 0) {
    info.GetReturnValue().Set(-1);
    return;
  }
  info.GetReturnValue().Set(self->fd_);
  self->fd_ = -1;
}

void FsFileHandle::Close(const Info& info) {
  CHECK_GE(info.Length(), 1);
  FsFileHandle* self = Unwrap<FsFileHandle>(info.This());
  const int refusal = self == nullptr || self->closing_ || self->fd_ < 0 ? UV_EBADF : 0;
  if (FsReq* req = GetFsReq(info, 0)) {
    if (refusal != 0) {
      FsAsyncCall(info, req, kCloseSyscall, kUtf8, AfterClose, Refuse, refusal);
      return;
    }
    self->closing_ = true;
    req->KeepAlive(self);
    FsAsyncCall(info, req, kCloseSyscall, kUtf8, AfterClose, uv_fs_close, self->fd_);
    return;
  }
  FsSyncReq sync(GetCallerEnvironment(info), info, 1);
  if (refusal != 0) {
    sync.Call(kCloseSyscall, Refuse, refusal);
    return;
  }
  const int fd = self->fd_;
  // A synchronous close leaves the descriptor unusable whatever its outcome.
  self->fd_ = -1;
  sync.Call(kCloseSyscall, uv_fs_close, fd);
}

void FsFileHandle::AfterClose(uv_fs_t* req) {
  FsReq* wrap = FsReq::From(req);
  FsReqAfterScope after(wrap, req);
  if (auto* self = static_cast<FsFileHandle*>(wrap->owner())) {
    self->closing_ = false;
    // A close that libuv refused before it began leaves the descriptor
    // open and owned; any other outcome leaves it unusable.
    if (req->fs_type == UV_FS_CLOSE || req->result >= 0) self->fd_ = -1;
  }
  if (after.Proceed()) wrap->Resolve(engine::Undefined(after.isolate()));
}

namespace {

void AfterOpenFileHandle(uv_fs_t* req) {
  FsReq* wrap = FsReq::From(req);
  FsReqAfterScope after(wrap, req);
  if (!after.Proceed()) return;
  const int fd = static_cast<int>(req->result);
  FsFileHandle* handle = FsFileHandle::New(wrap->env(), fd);
  if (handle == nullptr) {
    // Nothing can reach the descriptor: it is closed now.
    uv_fs_t close_req;
    uv_fs_close(nullptr, &close_req, fd, nullptr);
    uv_fs_req_cleanup(&close_req);
    return;
  }
  wrap->Resolve(handle->object());
}

}  // namespace

void OpenAsHandle(const Info& info) {
  Environment* env = GetCallerEnvironment(info);
  CHECK_GE(info.Length(), 4);
  PathArg path(info, 0);
  const int32_t flags = Int32Arg(info, 1);
  const int32_t mode = Int32Arg(info, 2);
  if (FsReq* req = GetFsReq(info, 3)) {
    FsAsyncCall(info, req, kOpenSyscall, kUtf8, AfterOpenFileHandle, uv_fs_open, *path, flags,
                mode);
    return;
  }
  FsSyncReq sync(env, info, 4);
  const int fd = sync.Call(kOpenSyscall, uv_fs_open, *path, flags, mode);
  if (fd < 0) return;
  FsFileHandle* handle = FsFileHandle::New(env, fd);
  if (handle == nullptr) {
    uv_fs_t close_req;
    uv_fs_close(nullptr, &close_req, fd, nullptr);
    uv_fs_req_cleanup(&close_req);
    return;
  }
  info.GetReturnValue().Set(handle->object());
}

void InitializeFileHandleClass(Environment* env, engine::Local<engine::Object> target) {
  engine::Local<engine::FunctionTemplate> tmpl =
      NewClassTemplate(env, kClassName, AsyncResourceWrap::ClassTemplate(env));
  tmpl->SetCallHandler(FsFileHandle::Construct);
  tmpl->InstanceTemplate()->SetInternalFieldCount(1);
  SetPrototypeMethod(env, tmpl, "descriptor", FsFileHandle::Descriptor);
  SetPrototypeMethod(env, tmpl, "close", FsFileHandle::Close);
  SetPrototypeMethod(env, tmpl, "releaseDescriptor", FsFileHandle::ReleaseDescriptor);
  env->set_file_handle_template(tmpl);
  SetConstructorFunction(env, target, kClassName, tmpl);
}

}  // namespace fs
}  // namespace fesk
