// The directory-handle binding: opendir opens a directory stream and gives an
// FsDirHandle, whose read(encoding, batch size, request slot) answers the
// next entries as one flat array [name0, type0, name1, type1, ...] (null at
// the end of the directory) and whose close(request slot) closes the stream.
// The three follow the method shape of fs_request.h.
//
// The handle's entry buffer is handed to libuv and kept between reads; it is
// resized only when the batch size changes (0 entries leaves the stream
// without one, which libuv refuses with EINVAL). Batch sizes above
// kMaxDirBatch are a fault of the caller.
//
// Easy to get wrong:
//  - libuv frees the stream when closedir runs, so once close has started
//    every read or close answers EBADF, and while a read or close is in
//    flight another one answers EBUSY (both through the usual error road:
//    the stream is never touched from two requests at once). A request in
//    flight keeps its handle alive;
//  - the entry names belong to the readdir request and go with its cleanup,
//    so they are converted before it;
//  - a handle collected while its stream is open closes it synchronously and
//    says so on the next immediate pass: a process warning, or an uncaught
//    libuv error if the close failed.
#include <uv.h>

#include <vector>

#include "core/assert.h"
#include "core/async_resource_wrap.h"
#include "core/binding.h"
#include "core/binding_methods.h"
#include "core/environment.h"
#include "encoding/byte_encoding.h"
#include "encoding/encoding_names.h"
#include "fs/fs_request.h"
#include "process/system_errors.h"
#include "process/warnings.h"

namespace fesk {
namespace fs {

namespace {

constexpr char kClassName[] = "FsDirHandle";
constexpr char kOpenDirSyscall[] = "opendir";
constexpr char kReadDirSyscall[] = "readdir";
constexpr char kCloseDirSyscall[] = "closedir";
constexpr char kClosedOnCollection[] = "Closing directory handle on garbage collection";
constexpr char kCloseOnCollectionFailed[] =
    "Closing a directory handle on garbage collection failed";

// The largest batch a read may ask for (entry records of 16 bytes each).
constexpr double kMaxDirBatch = 65536;

TraceSiteSlot dir_sync_site;
const SyncTraceCategory kDirSyncTrace = {"fesk.fs_dir.sync", &dir_sync_site};

// A libuv-shaped call that fails at once with `code`: how a refused
// operation takes the same road as any other failure.
int Refuse(uv_loop_t*, uv_fs_t*, int code, uv_fs_cb) { return code; }

class FsDirHandle final : public AsyncResourceWrap {
 public:
  FsDirHandle(Environment* env, engine::Local<engine::Object> object, uv_dir_t* dir)
      : AsyncResourceWrap(env, object, PROVIDER_DIRHANDLE), dir_(dir) {
    MakeWeak();
    dir_->dirents = nullptr;
    dir_->nentries = 0;
  }

  ~FsDirHandle() override {
    if (closed_) return;
    uv_fs_t req;
    const int result = uv_fs_closedir(nullptr, &req, dir_, nullptr);
    uv_fs_req_cleanup(&req);
    dir_ = nullptr;
    closed_ = true;
    env()->SetImmediate(
        [result](Environment* env) {
          engine::Isolate* isolate = env->isolate();
          engine::HandleScope scope(isolate);
          if (result < 0) {
            isolate->ThrowException(
                MakeUvError(isolate, result, "close", kCloseOnCollectionFailed));
          } else {
            (void)RaiseProcessWarning(env, kClosedOnCollection);
          }
        },
        result < 0);
  }

  // The handle of a newly opened stream, or null when its object cannot
  // be made.
  static FsDirHandle* New(Environment* env, uv_dir_t* dir) {
    engine::Local<engine::Object> object;
    if (!env->dir_handle_template()->InstanceTemplate()->NewInstance(env->context()).ToLocal(
            &object)) {
      return nullptr;
    }
    return new FsDirHandle(env, object, dir);
  }

  static void Construct(const Info&) {}

  static void Read(const Info& info) {
    engine::Isolate* isolate = info.GetIsolate();
    CHECK_ARG_COUNT(info, 3);
    const ByteEncoding encoding = ParseEncodingArg(isolate, info[0], kUtf8);
    FsDirHandle* self = Unwrap<FsDirHandle>(info.This());
    if (self == nullptr) return;
    CHECK_ARG_IF(info, 1, IsSafeInteger(info[1]), "safe integer");
    const double batch = info[1].As<engine::Number>()->Value();
    CHECK(batch >= 0 && batch <= kMaxDirBatch);
    const int refusal = self->Refusal();
    if (refusal == 0) self->SetBatchSize(static_cast<size_t>(batch));

    FsReq* req;

    if (!GetFsReq(info, 2, &req)) return;

    if (req != nullptr) {
      if (refusal != 0) {
        FsAsyncCall(info, req, kReadDirSyscall, encoding, AfterRead, OnLoopThread(Refuse),
                    refusal);
        return;
      }
      self->busy_ = true;
      req->KeepAlive(self);
      FsAsyncCall(info, req, kReadDirSyscall, encoding, AfterRead, uv_fs_readdir, self->dir_);
      return;
    }
    FsSyncReq sync(self->env(), info, 3, kDirSyncTrace);
    const int result = refusal != 0 ? sync.Call(kReadDirSyscall, Refuse, refusal)
                                    : sync.Call(kReadDirSyscall, uv_fs_readdir, self->dir_);
    if (result < 0) return;
    if (result == 0) {
      info.GetReturnValue().SetNull();
      return;
    }
    engine::Local<engine::Value> error;
    engine::Local<engine::Array> entries;
    if (EntriesToArray(isolate, self->dir_->dirents, result, encoding, &error).ToLocal(&entries)) {
      info.GetReturnValue().Set(entries);
    } else {
      sync.SetError(error);
    }
  }

  static void Close(const Info& info) {
    CHECK_ARG_COUNT(info, 1);
    FsDirHandle* self = Unwrap<FsDirHandle>(info.This());
    if (self == nullptr) return;
    const int refusal = self->Refusal();
    uv_dir_t* dir = self->dir_;
    if (refusal == 0) {
      // Closed from here on, whatever the close's outcome: libuv frees the
      // stream either way.
      self->closed_ = true;
      self->dir_ = nullptr;
    }
    FsReq* req;
    if (!GetFsReq(info, 0, &req)) return;
    if (req != nullptr) {
      if (refusal != 0) {
        FsAsyncCall(info, req, kCloseDirSyscall, kUtf8, AfterClose, OnLoopThread(Refuse),
                    refusal);
        return;
      }
      self->busy_ = true;
      req->KeepAlive(self);
      FsAsyncCall(info, req, kCloseDirSyscall, kUtf8, AfterClose, uv_fs_closedir, dir);
      return;
    }
    FsSyncReq sync(self->env(), info, 1, kDirSyncTrace);
    if (refusal != 0) {
      sync.Call(kCloseDirSyscall, Refuse, refusal);
    } else {
      sync.Call(kCloseDirSyscall, uv_fs_closedir, dir);
    }
  }

  void MemoryInfo(MemoryGraph* graph) const override {
    if (dir_ != nullptr) graph->AddVertex("uv_dir_t", sizeof(*dir_), "dir");
  }
  const char* MemoryInfoName() const override { return kClassName; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  // Why an operation may not start now, or 0.
  int Refusal() const {
    if (closed_) return UV_EBADF;
    if (busy_) return UV_EBUSY;
    return 0;
  }

  void SetBatchSize(size_t count) {
    if (count == dirents_.size()) return;
    dirents_.resize(count);
    dir_->dirents = count == 0 ? nullptr : dirents_.data();
    dir_->nentries = count;
  }

  // [name, type, ...] of the first `count` entries.
  static engine::MaybeLocal<engine::Array> EntriesToArray(engine::Isolate* isolate,
                                                          const uv_dirent_t* entries, int count,
                                                          ByteEncoding encoding,
                                                          engine::Local<engine::Value>* error) {
    std::vector<engine::Local<engine::Value>> values(2 * static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      if (!EncodeCString(isolate, entries[i].name, encoding, error).ToLocal(&values[2 * i])) {
        return {};
      }
      values[2 * i + 1] = engine::Integer::New(isolate, entries[i].type);
    }
    return engine::Array::New(isolate, values.data(), values.size());
  }

  static FsDirHandle* OwnerOf(FsReq* wrap) { return static_cast<FsDirHandle*>(wrap->owner()); }

  static void AfterRead(uv_fs_t* req) {
    FsReq* wrap = FsReq::From(req);
    FsReqAfterScope after(wrap, req);
    if (FsDirHandle* self = OwnerOf(wrap)) self->busy_ = false;
    if (!after.Proceed()) return;
    engine::Isolate* isolate = after.isolate();
    if (req->result == 0) {
      wrap->Resolve(engine::Null(isolate));
      return;
    }
    const auto* dir = static_cast<const uv_dir_t*>(req->ptr);
    engine::Local<engine::Value> error;
    engine::Local<engine::Array> entries;
    const bool converted =
        EntriesToArray(isolate, dir->dirents, static_cast<int>(req->result), wrap->encoding(),
                       &error)
            .ToLocal(&entries);
    after.Clear();
    if (converted) {
      wrap->Resolve(entries);
    } else {
      wrap->Reject(error);
    }
  }

  static void AfterClose(uv_fs_t* req) {
    FsReq* wrap = FsReq::From(req);
    FsReqAfterScope after(wrap, req);
    if (FsDirHandle* self = OwnerOf(wrap)) self->busy_ = false;
    if (after.Proceed()) wrap->Resolve(engine::Undefined(after.isolate()));
  }

  uv_dir_t* dir_;
  std::vector<uv_dirent_t> dirents_;
  bool closed_ = false;
  bool busy_ = false;
};

void AfterOpenDir(uv_fs_t* req) {
  FsReq* wrap = FsReq::From(req);
  FsReqAfterScope after(wrap, req);
  if (!after.Proceed()) return;
  FsDirHandle* handle = FsDirHandle::New(wrap->env(), static_cast<uv_dir_t*>(req->ptr));
  if (handle == nullptr) {
    // No object for it: nothing can reach the stream, so it is closed now.
    uv_fs_t close_req;
    uv_fs_closedir(nullptr, &close_req, static_cast<uv_dir_t*>(req->ptr), nullptr);
    uv_fs_req_cleanup(&close_req);
    return;
  }
  wrap->Resolve(handle->object());
}

void OpenDir(const Info& info) {
  Environment* env = GetCallerEnvironment(info);
  engine::Isolate* isolate = info.GetIsolate();
  CHECK_ARG_COUNT(info, 3);
  PathArg path(info, 0);
  const ByteEncoding encoding = ParseEncodingArg(isolate, info[1], kUtf8);
  FsReq* req;
  if (!GetFsReq(info, 2, &req)) return;
  if (req != nullptr) {
    FsAsyncCall(info, req, kOpenDirSyscall, encoding, AfterOpenDir, uv_fs_opendir, *path);
    return;
  }
  FsSyncReq sync(env, info, 3, kDirSyncTrace);
  if (sync.Call(kOpenDirSyscall, uv_fs_opendir, *path) < 0) return;
  auto* dir = static_cast<uv_dir_t*>(sync.req()->ptr);
  FsDirHandle* handle = FsDirHandle::New(env, dir);
  if (handle == nullptr) {
    uv_fs_t close_req;
    uv_fs_closedir(nullptr, &close_req, dir, nullptr);
    uv_fs_req_cleanup(&close_req);
    return;
  }
  info.GetReturnValue().Set(handle->object());
}

const BindingMethod kMethods[] = {
    {kOpenDirSyscall, OpenDir},
};

const BindingMethod kDirHandleMethods[] = {
    {"read", FsDirHandle::Read},
    {"close", FsDirHandle::Close},
};

// opendir makes its handles from the template the environment keeps.
void KeepDirHandleClass(Environment* env, engine::Local<engine::FunctionTemplate> tmpl) {
  env->set_dir_handle_template(tmpl);
}

const BindingClass kDirHandleClass = {kClassName,
                                      AsyncResourceWrap::ClassTemplate,
                                      FsDirHandle::Construct,
                                      kDirHandleMethods,
                                      {},
                                      1,
                                      KeepDirHandleClass};

const BindingMember kMembers[] = {
    BindingInclude(kMethods),
    BindingClassMember(kDirHandleClass),
};

}  // namespace

}  // namespace fs

FESK_BINDING(fs_dir, fs::kMembers);

}  // namespace fesk
