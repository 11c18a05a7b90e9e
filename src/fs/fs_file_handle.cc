// Open-file handles of the "fs" binding: openAsHandle(path, flags, mode,
// request slot) opens a file and gives an FsFileHandle that owns the
// descriptor, so script that holds the handle cannot name another
// descriptor in its place. The handle answers descriptor() (-1 once it no
// longer owns one), close(request slot) in the method shape of
// fs_request.h, releaseDescriptor(), which gives the descriptor up without
// closing it and answers it, and isReading().
//
// The handle is also a readable stream of the stream layer: readStart
// issues one file read after another (at most 256 KiB each) from the read
// position, within the read budget, into buffers its listener gives, so a
// native consumer (the stream bridge) takes the bytes as it would from a
// socket. A shutdown closes the file. Writing through the stream is not
// supported.
//
// Easy to get wrong:
//  - a close that has started, or a handle that is closed or released,
//    refuses another close with EBADF through the usual error road, never an
//    assertion: user calls reach these methods through the promise API;
//  - when libuv refuses at once to start a close, the handle is open again
//    (the promise is already rejected) so it can be closed later or
//    collected without a fault; when it refuses to start a read, the read
//    request goes back to the free list and its listener gets the error;
//  - a close or shutdown that arrives while a read is in flight waits for
//    that read: closed under it, the descriptor's number could be given to
//    another file before the read runs on the thread pool;
//  - after end of file or an error the handle reads again only when asked:
//    restarting by itself would read the same end over and over;
//  - a handle collected while it owns its descriptor closes it synchronously
//    and says so on the next immediate pass: a process warning naming the
//    descriptor (with a deprecation notice the first time in the
//    environment), or an uncaught libuv error when the close failed.
#include "fs/fs_file_handle.h"

#include <uv.h>

#include <algorithm>
#include <cstdio>

#include "core/assert.h"
#include "core/async_hook_state.h"
#include "core/async_resource_wrap.h"
#include "core/binding_methods.h"
#include "core/environment.h"
#include "core/external_refs.h"
#include "fs/fs_methods.h"
#include "fs/fs_request.h"
#include "process/system_errors.h"
#include "process/warnings.h"

namespace fesk {
namespace fs {

namespace {

constexpr char kClassName[] = "FsFileHandle";
constexpr char kReadReqClassName[] = "FsFileHandleReadReq";
constexpr char kOpenSyscall[] = "open";
constexpr char kCloseSyscall[] = "close";
constexpr char kCollectedDeprecationCode[] = "FESK_DEP_FILEHANDLE_GC";
constexpr char kCollectedDeprecation[] =
    "Closing a file handle on garbage collection is deprecated: close it explicitly";
constexpr size_t kMaxReadSize = 256 * 1024;

// A libuv-shaped call that fails at once with `code`.
int Refuse(uv_loop_t*, uv_fs_t*, int code, uv_fs_cb) { return code; }

// Closes `fd` on this thread; the libuv result.
int CloseNow(int fd) {
  uv_fs_t req;
  const int result = uv_fs_close(nullptr, &req, fd, nullptr);
  uv_fs_req_cleanup(&req);
  return result;
}

}  // namespace

// ---- Requests ---------------------------------------------------------------

FsFileHandleReadReq::FsFileHandleReadReq(Environment* env, engine::Local<engine::Object> object)
    : RequestWrap(env, object, PROVIDER_FSREQCALLBACK) {}

void FsFileHandleReadReq::set_handle(FsFileHandle* handle) {
  handle_ = handle;
  handle_ref_.Reset(handle);
}

void FsFileHandleReadReq::Reuse(FsFileHandle* handle) {
  ResetForReuse();
  buffer_ = uv_buf_init(nullptr, 0);
  set_handle(handle);
}

void FsFileHandleReadReq::MemoryInfo(MemoryGraph* graph) const {
  graph->AddVertex("buffer", buffer_.len, "buffer");
  if (handle_ != nullptr) graph->TrackField("file_handle", handle_);
}

FsFileHandleShutdownReq::FsFileHandleShutdownReq(FsFileHandle* handle,
                                                 engine::Local<engine::Object> object)
    : RequestWrap(handle->env(), object, PROVIDER_SHUTDOWNREQ),
      ShutdownReq(handle),
      handle_ref_(handle) {}

FsFileHandleTransfer::~FsFileHandleTransfer() {
  if (fd_ < 0) return;
  const int result = CloseNow(fd_);
  // No environment is there to warn through: standard error is.
  if (result < 0) {
    fprintf(stderr, "Warning: closing file descriptor %d of a handle never received failed: %s\n",
            fd_, uv_strerror(result));
  }
}

StrongRef FsFileHandleTransfer::Deserialize(Environment* env, engine::Local<engine::Context>) {
  FsBindingData* data = FsBindingData::Get(env);
  if (data == nullptr) return StrongRef();
  FsFileHandle* handle = FsFileHandle::New(data, fd_);
  if (handle == nullptr) return StrongRef();
  fd_ = -1;
  return StrongRef(handle);
}

// ---- The handle -------------------------------------------------------------

FsFileHandle::FsFileHandle(FsBindingData* data, engine::Local<engine::Object> object, int fd)
    : AsyncResourceWrap(data->env(), object, PROVIDER_FILEHANDLE),
      StreamApi(data->env()),
      binding_data_(data),
      fd_(fd) {
  MakeWeak();
}

FsFileHandle::~FsFileHandle() {
  CHECK(!closing_);
  if (fd_ < 0) return;
  const int fd = fd_;
  const int result = CloseNow(fd);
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
        if (env->diagnostics().emit_filehandle_warning) {
          env->diagnostics().emit_filehandle_warning = false;
          (void)RaiseDeprecationWarning(env, kCollectedDeprecation, kCollectedDeprecationCode);
        }
      },
      result < 0);
}

FsFileHandle* FsFileHandle::New(FsBindingData* data, int fd, engine::Local<engine::Object> object) {
  Environment* env = data->env();
  if (object.IsEmpty() &&
      !env->file_handle_template()->InstanceTemplate()->NewInstance(env->context()).ToLocal(
          &object)) {
    return nullptr;
  }
  return new FsFileHandle(data, object, fd);
}

void FsFileHandle::Construct(const Info& info) {
  CHECK_ARG(info, 0, IsInt32);
  Environment* env = GetCallerEnvironment(info);
  FsBindingData* data = FsBindingData::Get(env);
  CHECK_NOT_NULL(data);
  FsFileHandle* self = New(data, info[0].As<engine::Int32>()->Value(), info.This());
  if (info[1]->IsNumber()) {
    self->read_position_ = static_cast<int64_t>(info[1].As<engine::Number>()->Value());
  }
  if (info[2]->IsNumber()) {
    self->read_length_ = static_cast<int64_t>(info[2].As<engine::Number>()->Value());
  }
}

void FsFileHandle::Descriptor(const Info& info) {
  FsFileHandle* self = Unwrap<FsFileHandle>(info.This());
  info.GetReturnValue().Set(self == nullptr || self->closing_ ? -1 : self->fd_);
}

void FsFileHandle::IsReading(const Info& info) {
  FsFileHandle* self = Unwrap<FsFileHandle>(info.This());
  info.GetReturnValue().Set(self != nullptr && self->reading_);
}

void FsFileHandle::ReleaseDescriptor(const Info& info) {
  FsFileHandle* self = Unwrap<FsFileHandle>(info.This());
  if (self == nullptr || self->closing_ || self->fd_ < 0) {
    info.GetReturnValue().Set(-1);
    return;
  }
  info.GetReturnValue().Set(self->fd_);
  self->fd_ = -1;
  self->OnClosed();
}

void FsFileHandle::Close(const Info& info) {
  CHECK_ARG_COUNT(info, 1);
  FsFileHandle* self = Unwrap<FsFileHandle>(info.This());
  const int refusal = self == nullptr || self->closing_ || self->fd_ < 0 ? UV_EBADF : 0;
  FsReq* req;
  if (!GetFsReq(info, 0, &req)) return;
  if (req != nullptr) {
    if (refusal != 0) {
      FsAsyncCall(info, req, kCloseSyscall, kUtf8, AfterClose, OnLoopThread(Refuse), refusal);
      return;
    }
    self->closing_ = true;
    req->KeepAlive(self);
    if (self->current_read_) {
      // Dispatched when the read in flight has finished.
      req->set_syscall(kCloseSyscall);
      req->BeginFlight();
      self->pending_close_ = req;
      req->SetReturnValue(info);
      return;
    }
    FsAsyncCall(info, req, kCloseSyscall, kUtf8, AfterClose, uv_fs_close, self->fd_);
    return;
  }
  FsSyncReq sync(GetCallerEnvironment(info), info, 1);
  if (refusal != 0 || self->current_read_) {
    sync.Call(kCloseSyscall, Refuse, refusal != 0 ? refusal : UV_EBUSY);
    return;
  }
  const int fd = self->fd_;
  // A synchronous close leaves the descriptor unusable whatever its outcome.
  self->fd_ = -1;
  sync.Call(kCloseSyscall, uv_fs_close, fd);
  self->OnClosed();
}

void FsFileHandle::AfterClose(uv_fs_t* req) {
  FsReq* wrap = FsReq::From(req);
  FsReqAfterScope after(wrap, req);
  if (auto* self = static_cast<FsFileHandle*>(wrap->owner())) {
    self->closing_ = false;
    // A close that libuv refused before it began leaves the descriptor
    // open and owned; any other outcome leaves it unusable.
    if (req->fs_type == UV_FS_CLOSE || req->result >= 0) {
      self->fd_ = -1;
      self->OnClosed();
    }
  }
  if (after.Proceed()) wrap->Resolve(engine::Undefined(after.isolate()));
}

void FsFileHandle::OnClosed() {
  if (!reading_ || !has_object()) return;
  reading_ = false;
  ReportRead(UV_EOF, uv_buf_init(nullptr, 0));
}

// ---- Stream reads -----------------------------------------------------------

int FsFileHandle::ReadStart() {
  if (fd_ < 0 || closing_) return UV_EOF;
  reading_ = true;
  // The completion of the read in flight starts the next one.
  if (current_read_) return 0;
  if (read_length_ == 0) {
    ReportRead(UV_EOF, uv_buf_init(nullptr, 0));
    return 0;
  }

  Environment* env = this->env();
  FsBindingData* data = binding_data_.get_as<FsBindingData>();
  engine::Isolate* isolate = env->isolate();
  engine::HandleScope scope(isolate);
  FsFileHandleReadReq* req;
  {
    DefaultTriggerIdScope trigger(this);
    StrongRef pooled = data->TakeReadReq();
    if (pooled) {
      req = pooled.get_as<FsFileHandleReadReq>();
      engine::Local<engine::Object> resource = engine::Object::New(isolate);
      if (resource->Set(env->context(), env->isolate_data()->handle_string(), req->object())
              .IsNothing()) {
        data->PutBackReadReq(std::move(pooled));
        return UV_EBUSY;
      }
      req->AsyncReset(resource);
      req->Reuse(this);
      current_read_ = std::move(pooled);
    } else {
      engine::Local<engine::Object> object;
      if (!data->read_req_template()->InstanceTemplate()->NewInstance(env->context()).ToLocal(
              &object)) {
        return UV_EBUSY;
      }
      req = new FsFileHandleReadReq(env, object);
      req->set_handle(this);
      current_read_.Reset(req);
      req->Detach();
    }
  }

  // -1 (no budget) compares as the largest size.
  const size_t size = static_cast<uint64_t>(read_length_) <= kMaxReadSize
                          ? static_cast<size_t>(read_length_)
                          : kMaxReadSize;
  uv_buf_t& buf = req->buffer();
  buf = ReportAlloc(size);
  int result = buf.base == nullptr ? UV_ENOBUFS : 0;
  if (result == 0) {
    result = DispatchToPool(req, AfterRead, uv_fs_read, fd_, &req->buffer(), 1u, read_position_);
  }
  if (result < 0) {
    // No completion follows: the request goes back and the listener gets
    // the error as a read.
    const uv_buf_t given = buf;
    StrongRef done = std::move(current_read_);
    req->set_handle(nullptr);
    req->ResetForReuse();
    data->PutBackReadReq(std::move(done));
    ReportRead(result, given);
  }
  return 0;
}

int FsFileHandle::ReadStop() {
  reading_ = false;
  return 0;
}

void FsFileHandle::AfterRead(uv_fs_t* uv_req) {
  auto* req = static_cast<FsFileHandleReadReq*>(RequestWrap<uv_fs_t>::From(uv_req));
  FsFileHandle* self = req->handle();
  CHECK_NOT_NULL(self);
  CHECK_EQ(self->current_read_.get(), static_cast<BindingObject*>(req));
  StrongRef keep_self(self);
  StrongRef done = std::move(self->current_read_);
  const uv_buf_t buf = req->buffer();
  ssize_t result = uv_req->result;
  uv_fs_req_cleanup(uv_req);
  req->set_handle(nullptr);
  req->ResetForReuse();
  self->binding_data_.get_as<FsBindingData>()->PutBackReadReq(std::move(done));

  Environment* env = self->env();
  engine::HandleScope scope(env->isolate());
  engine::Context::Scope context_scope(env->context());
  if (self->fd_ < 0) {
    // Released meanwhile: its consumer has had the end already; the buffer
    // goes back to the listener unused.
    self->ReportRead(0, buf);
    return;
  }
  if (result >= 0) {
    if (self->read_length_ >= 0) {
      result = std::min<ssize_t>(result, static_cast<ssize_t>(self->read_length_));
      self->read_length_ -= result;
    }
    if (self->read_position_ >= 0) self->read_position_ += result;
  }
  if (result == 0) result = UV_EOF;
  self->ReportRead(result, buf);

  if (self->pending_shutdown_ != nullptr) {
    FsFileHandleShutdownReq* shutdown = self->pending_shutdown_;
    self->pending_shutdown_ = nullptr;
    self->StartShutdownClose(shutdown);
    return;
  }
  if (FsReq* close = self->pending_close_) {
    self->pending_close_ = nullptr;
    StrongRef hold(close);
    close->EndFlight();
    FsDispatch(close, AfterClose, uv_fs_close, self->fd_);
    return;
  }
  if (result > 0 && self->reading_ && !self->closing_ && self->fd_ >= 0) self->ReadStart();
}

// ---- Shutdown ---------------------------------------------------------------

ShutdownReq* FsFileHandle::CreateShutdownWrap(engine::Local<engine::Object> object) {
  return new FsFileHandleShutdownReq(this, object);
}

int FsFileHandle::DoShutdown(ShutdownReq* req) {
  auto* shutdown = static_cast<FsFileHandleShutdownReq*>(req);
  if (closing_ || fd_ < 0) {
    // Nothing left to close: done, but later, as every accepted shutdown.
    StrongRef keep(shutdown);
    env()->SetImmediate([keep](Environment*) {
      keep.get_as<FsFileHandleShutdownReq>()->Done(0);
    });
    return 0;
  }
  closing_ = true;
  if (current_read_) {
    pending_shutdown_ = shutdown;
    return 0;
  }
  const int result = DispatchToPool(shutdown, AfterShutdown, uv_fs_close, fd_);
  if (result < 0) closing_ = false;
  return result;
}

void FsFileHandle::StartShutdownClose(FsFileHandleShutdownReq* shutdown) {
  const int result = DispatchToPool(shutdown, AfterShutdown, uv_fs_close, fd_);
  if (result < 0) {
    closing_ = false;
    shutdown->Done(result);
  }
}

void FsFileHandle::AfterShutdown(uv_fs_t* uv_req) {
  auto* shutdown = static_cast<FsFileHandleShutdownReq*>(RequestWrap<uv_fs_t>::From(uv_req));
  auto* self = static_cast<FsFileHandle*>(shutdown->stream());
  Environment* env = self->env();
  engine::HandleScope scope(env->isolate());
  engine::Context::Scope context_scope(env->context());
  const int result = static_cast<int>(uv_req->result);
  uv_fs_req_cleanup(uv_req);
  self->closing_ = false;
  self->fd_ = -1;
  self->OnClosed();
  shutdown->Done(result);
}

// ---- Transfer -----------------------------------------------------------------

BindingObject::TransferMode FsFileHandle::GetTransferMode() const {
  return reading_ || closing_ || fd_ < 0 ? TransferMode::kUntransferable
                                         : TransferMode::kTransferable;
}

std::unique_ptr<TransferData> FsFileHandle::TransferForMessage() {
  CHECK(GetTransferMode() == TransferMode::kTransferable);
  auto record = std::make_unique<FsFileHandleTransfer>(fd_);
  fd_ = -1;
  return record;
}

void FsFileHandle::MemoryInfo(MemoryGraph* graph) const {
  if (current_read_) graph->TrackField("current_read", current_read_.get());
}

// ---- openAsHandle and the class -------------------------------------------

namespace {

void AfterOpenFileHandle(uv_fs_t* req) {
  FsReq* wrap = FsReq::From(req);
  FsReqAfterScope after(wrap, req);
  if (!after.Proceed()) return;
  const int fd = static_cast<int>(req->result);
  FsFileHandle* handle = FsFileHandle::New(wrap->binding_data(), fd);
  if (handle == nullptr) {
    // Nothing can reach the descriptor: it is closed now.
    CloseNow(fd);
    return;
  }
  wrap->Resolve(handle->object());
}

}  // namespace

void OpenAsHandle(const Info& info) {
  Environment* env = GetCallerEnvironment(info);
  CHECK_ARG_COUNT(info, 4);
  PathArg path(info, 0);
  int32_t flags, mode;
  if (!Int32Arg(info, 1, &flags) || !Int32Arg(info, 2, &mode)) return;
  FsReq* req;
  if (!GetFsReq(info, 3, &req)) return;
  if (req != nullptr) {
    FsAsyncCall(info, req, kOpenSyscall, kUtf8, AfterOpenFileHandle, uv_fs_open, *path, flags,
                mode);
    return;
  }
  FsSyncReq sync(env, info, 4);
  const int fd = sync.Call(kOpenSyscall, uv_fs_open, *path, flags, mode);
  if (fd < 0) return;
  FsFileHandle* handle = FsFileHandle::New(FsBindingData::Get(env), fd);
  if (handle == nullptr) {
    CloseNow(fd);
    return;
  }
  info.GetReturnValue().Set(handle->object());
}

namespace {

const BindingMethod kFileHandleMethods[] = {
    {"descriptor", FsFileHandle::Descriptor},
    {"close", FsFileHandle::Close},
    {"releaseDescriptor", FsFileHandle::ReleaseDescriptor},
    {"isReading", FsFileHandle::IsReading},
};

}  // namespace

namespace {

// The stream methods' callbacks are listed by the stream binding, which
// installs them on its own class too.
void SetUpFileHandleClass(Environment* env, engine::Local<engine::FunctionTemplate> tmpl) {
  StreamApi::AddMethods(env, tmpl);
  env->set_file_handle_template(tmpl);
}

const BindingClass kFileHandleClass = {kClassName,
                                       AsyncResourceWrap::ClassTemplate,
                                       FsFileHandle::Construct,
                                       kFileHandleMethods,
                                       {},
                                       FsFileHandle::kInternalFieldCount,
                                       SetUpFileHandleClass};
// Made for the binding data, not offered to script.
const BindingClass kReadReqClass = {kReadReqClassName, AsyncResourceWrap::ClassTemplate};

void KeepReadReqClass(Environment* env, engine::Local<engine::Object>) {
  FsBindingData::Get(env)->set_read_req_template(env->isolate(),
                                                 MakeClassTemplate(env, kReadReqClass));
}

const BindingMember kMembers[] = {
    BindingClassMember(kFileHandleClass),
    BindingInstall(KeepReadReqClass),
};

}  // namespace

const BindingTable kFileHandleMembers = kMembers;

}  // namespace fs
}  // namespace fesk
