// Methods that look at or change a path or a descriptor's metadata without
// moving file contents: access, the stat forms, rename, links, unlink,
// copyfile, permissions, ownership and times. Each has the plain method
// shape of fs_request.h; the system-call name is the method's own.
//
// Arguments come from the built-in scripts and are asserted: paths (strings
// as UTF-8 or byte views as they are), descriptors, modes and flags as
// int32, times as numbers of seconds. User and group ids are whole numbers
// from -1 (leave unchanged) to 2^32-1, handed to libuv as the 32-bit ids of
// this platform.
//
// Easy to get wrong: the stat methods' synchronous form returns the binding
// data's shared array only when the call succeeded; a failed stat leaves the
// array as it was. stat and lstat refuse a path with a NUL byte (EINVAL)
// without asking the system: statSync leaves that check to them and names
// the fault itself when the call fails.
#include <uv.h>

#include "core/assert.h"
#include "core/binding_methods.h"
#include "core/environment.h"
#include "core/coded_errors.h"
#include "core/value_bytes.h"
#include "encoding/byte_encoding.h"
#include "encoding/encoding_names.h"
#include "fs/fs_methods.h"
#include "fs/fs_request.h"

namespace fesk {
namespace fs {

namespace {

// The argument helpers throw and return false for a value the script half
// should have refused.
[[nodiscard]] bool TimeArg(const Info& info, int index, double* out) {
  CHECK_ARG(info, index, IsNumber, false);
  *out = info[index].As<engine::Number>()->Value();
  return true;
}

// A user or group id; -1 reaches libuv as all ones, "leave unchanged".
[[nodiscard]] bool OwnerArg(const Info& info, int index, uint32_t* out) {
  CHECK_ARG_IF(info, index, IsSafeInteger(info[index]), "integer", false);
  const int64_t id = static_cast<int64_t>(info[index].As<engine::Number>()->Value());
  if (id < -1 || id > static_cast<int64_t>(UINT32_MAX)) {
    engine::Isolate* isolate = info.GetIsolate();
    isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kOutOfRange,
                                           "Argument %d must be an id from -1 to %u", index,
                                           static_cast<unsigned>(UINT32_MAX)));
    return false;
  }
  *out = static_cast<uint32_t>(id);
  return true;
}

// Stands in for a path call whose path holds a NUL byte: libuv would see
// only the bytes before it.
int RefuseNulPath(uv_loop_t*, uv_fs_t*, const char*, uv_fs_cb) { return UV_EINVAL; }

// stat, lstat, fstat: `target` is the path or the descriptor.
template <typename Fn, typename Target>
void StatCall(const Info& info, const char* syscall, Fn fn, Target target) {
  Environment* env = GetCallerEnvironment(info);
  FsBindingData* data = FsBindingData::Get(env);
  CHECK_NOT_NULL(data);
  const bool use_bigint = info[1]->IsTrue();
  FsReq* req;
  if (!GetFsReq(info, 2, &req, use_bigint)) return;
  if (req != nullptr) {
    FsAsyncCall(info, req, syscall, kUtf8, AfterStat, fn, target);
    return;
  }
  FsSyncReq sync(env, info, 3);
  if (sync.Call(syscall, fn, target) != 0) return;
  if (use_bigint) {
    WriteStatRecord(&data->bigint_stat_array(), 0, &sync.req()->statbuf);
    info.GetReturnValue().Set(data->bigint_stat_array().GetView());
  } else {
    WriteStatRecord(&data->stat_array(), 0, &sync.req()->statbuf);
    info.GetReturnValue().Set(data->stat_array().GetView());
  }
}

// rename, link, symlink, copyfile: the second path is the error's `dest`.
template <typename Fn, typename... Rest>
void TwoPathCall(const Info& info, int request_index, const char* syscall, Fn fn, Rest... rest) {
  PathArg from(info, 0);
  PathArg to(info, 1);
  FsReq* req;
  if (!GetFsReq(info, request_index, &req)) return;
  if (req != nullptr) {
    req->SetDestination(*to, to.length());
    FsAsyncCall(info, req, syscall, kUtf8, AfterNoArgs, fn, *from, *to, rest...);
    return;
  }
  FsSyncReq sync(GetCallerEnvironment(info), info, request_index + 1);
  sync.Call(syscall, fn, *from, *to, rest...);
}

// readlink, realpath: the result text in the encoding of argument 1.
template <typename Fn>
void ResultTextCall(const Info& info, const char* syscall, Fn fn) {
  engine::Isolate* isolate = info.GetIsolate();
  CHECK_ARG_COUNT(info, 3);
  PathArg path(info, 0);
  const ByteEncoding encoding = ParseEncodingArg(isolate, info[1], kUtf8);
  FsReq* req;
  if (!GetFsReq(info, 2, &req)) return;
  if (req != nullptr) {
    FsAsyncCall(info, req, syscall, encoding, AfterResultText, fn, *path);
    return;
  }
  FsSyncReq sync(GetCallerEnvironment(info), info, 3);
  if (sync.Call(syscall, fn, *path) < 0) return;
  engine::Local<engine::Value> error;
  engine::Local<engine::Value> text;
  if (EncodeCString(isolate, static_cast<const char*>(sync.req()->ptr), encoding, &error)
          .ToLocal(&text)) {
    info.GetReturnValue().Set(text);
  } else {
    sync.SetError(error);
  }
}

}  // namespace

void Access(const Info& info) {
  CHECK_ARG_COUNT(info, 2);
  PathArg path(info, 0);
  int32_t mode;
  if (!Int32Arg(info, 1, &mode)) return;
  FsPlainCall(info, 2, "access", AfterNoArgs, uv_fs_access, *path, mode);
}

void Stat(const Info& info) {
  CHECK_ARG_COUNT(info, 2);
  PathArg path(info, 0);
  if (path.HasNul()) {
    StatCall(info, "stat", OnLoopThread(RefuseNulPath), *path);
  } else {
    StatCall(info, "stat", uv_fs_stat, *path);
  }
}

void LStat(const Info& info) {
  CHECK_ARG_COUNT(info, 3);
  PathArg path(info, 0);
  if (path.HasNul()) {
    StatCall(info, "lstat", OnLoopThread(RefuseNulPath), *path);
  } else {
    StatCall(info, "lstat", uv_fs_lstat, *path);
  }
}

void FStat(const Info& info) {
  CHECK_ARG_COUNT(info, 2);
  int32_t fd;
  if (!Int32Arg(info, 0, &fd)) return;
  StatCall(info, "fstat", uv_fs_fstat, static_cast<uv_file>(fd));
}

void Rename(const Info& info) {
  CHECK_ARG_COUNT(info, 3);
  TwoPathCall(info, 2, "rename", uv_fs_rename);
}

void Link(const Info& info) {
  CHECK_ARG_COUNT(info, 3);
  TwoPathCall(info, 2, "link", uv_fs_link);
}

void Symlink(const Info& info) {
  CHECK_ARG_COUNT(info, 4);
  int32_t flags;
  if (!Int32Arg(info, 2, &flags)) return;
  TwoPathCall(info, 3, "symlink", uv_fs_symlink, flags);
}

void CopyFile(const Info& info) {
  CHECK_ARG_COUNT(info, 3);
  int32_t flags;
  if (!Int32Arg(info, 2, &flags)) return;
  TwoPathCall(info, 3, "copyfile", uv_fs_copyfile, flags);
}

void ReadLink(const Info& info) { ResultTextCall(info, "readlink", uv_fs_readlink); }

void RealPath(const Info& info) { ResultTextCall(info, "realpath", uv_fs_realpath); }

void Unlink(const Info& info) {
  CHECK_ARG_COUNT(info, 2);
  PathArg path(info, 0);
  FsPlainCall(info, 1, "unlink", AfterNoArgs, uv_fs_unlink, *path);
}

void Chmod(const Info& info) {
  CHECK_ARG_COUNT(info, 2);
  PathArg path(info, 0);
  int32_t mode;
  if (!Int32Arg(info, 1, &mode)) return;
  FsPlainCall(info, 2, "chmod", AfterNoArgs, uv_fs_chmod, *path, mode);
}

void FChmod(const Info& info) {
  CHECK_ARG_COUNT(info, 2);
  int32_t fd, mode;
  if (!Int32Arg(info, 0, &fd) || !Int32Arg(info, 1, &mode)) return;
  FsPlainCall(info, 2, "fchmod", AfterNoArgs, uv_fs_fchmod, static_cast<uv_file>(fd), mode);
}

void Chown(const Info& info) {
  CHECK_ARG_COUNT(info, 3);
  PathArg path(info, 0);
  uint32_t uid, gid;
  if (!OwnerArg(info, 1, &uid) || !OwnerArg(info, 2, &gid)) return;
  FsPlainCall(info, 3, "chown", AfterNoArgs, uv_fs_chown, *path, static_cast<uv_uid_t>(uid),
              static_cast<uv_gid_t>(gid));
}

void FChown(const Info& info) {
  CHECK_ARG_COUNT(info, 3);
  int32_t fd;
  uint32_t uid, gid;
  if (!Int32Arg(info, 0, &fd) || !OwnerArg(info, 1, &uid) || !OwnerArg(info, 2, &gid)) return;
  FsPlainCall(info, 3, "fchown", AfterNoArgs, uv_fs_fchown, static_cast<uv_file>(fd),
              static_cast<uv_uid_t>(uid), static_cast<uv_gid_t>(gid));
}

void LChown(const Info& info) {
  CHECK_ARG_COUNT(info, 3);
  PathArg path(info, 0);
  uint32_t uid, gid;
  if (!OwnerArg(info, 1, &uid) || !OwnerArg(info, 2, &gid)) return;
  FsPlainCall(info, 3, "lchown", AfterNoArgs, uv_fs_lchown, *path, static_cast<uv_uid_t>(uid),
              static_cast<uv_gid_t>(gid));
}

void UTime(const Info& info) {
  CHECK_ARG_COUNT(info, 3);
  PathArg path(info, 0);
  double atime, mtime;
  if (!TimeArg(info, 1, &atime) || !TimeArg(info, 2, &mtime)) return;
  FsPlainCall(info, 3, "utime", AfterNoArgs, uv_fs_utime, *path, atime, mtime);
}

void FUTime(const Info& info) {
  CHECK_ARG_COUNT(info, 3);
  int32_t fd;
  double atime, mtime;
  if (!Int32Arg(info, 0, &fd) || !TimeArg(info, 1, &atime) || !TimeArg(info, 2, &mtime)) return;
  FsPlainCall(info, 3, "futime", AfterNoArgs, uv_fs_futime, static_cast<uv_file>(fd), atime,
              mtime);
}

void LUTime(const Info& info) {
  CHECK_ARG_COUNT(info, 3);
  PathArg path(info, 0);
  double atime, mtime;
  if (!TimeArg(info, 1, &atime) || !TimeArg(info, 2, &mtime)) return;
  FsPlainCall(info, 3, "lutime", AfterNoArgs, uv_fs_lutime, *path, atime, mtime);
}

}  // namespace fs
}  // namespace fesk
