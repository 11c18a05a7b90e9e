// The parts of fs_pool_call.h that are not templates: the request type of
// each of libuv's file calls, which a cancelled job's request needs, and
// the cancellation of a ticket's job.
//
// Easy to get wrong: the table must name every call the binding runs on
// the pool; a missing one leaves a cancelled request's type unknown, which
// a completion that looks at the type (the close of an open-file handle)
// would read as a refusal.
#include "fs/fs_pool_call.h"

namespace fesk {
namespace fs {

namespace pool_call_detail {

namespace {

template <typename Fn>
void (*Address(Fn fn))() {
  return reinterpret_cast<void (*)()>(fn);
}

}  // namespace

uv_fs_type TypeOfCall(void (*fn)()) {
  static const struct {
    void (*fn)();
    uv_fs_type type;
  } kCalls[] = {
      {Address(uv_fs_open), UV_FS_OPEN},
      {Address(uv_fs_close), UV_FS_CLOSE},
      {Address(uv_fs_read), UV_FS_READ},
      {Address(uv_fs_write), UV_FS_WRITE},
      {Address(uv_fs_stat), UV_FS_STAT},
      {Address(uv_fs_lstat), UV_FS_LSTAT},
      {Address(uv_fs_fstat), UV_FS_FSTAT},
      {Address(uv_fs_statfs), UV_FS_STATFS},
      {Address(uv_fs_ftruncate), UV_FS_FTRUNCATE},
      {Address(uv_fs_fsync), UV_FS_FSYNC},
      {Address(uv_fs_fdatasync), UV_FS_FDATASYNC},
      {Address(uv_fs_unlink), UV_FS_UNLINK},
      {Address(uv_fs_rmdir), UV_FS_RMDIR},
      {Address(uv_fs_mkdir), UV_FS_MKDIR},
      {Address(uv_fs_mkdtemp), UV_FS_MKDTEMP},
      {Address(uv_fs_mkstemp), UV_FS_MKSTEMP},
      {Address(uv_fs_rename), UV_FS_RENAME},
      {Address(uv_fs_scandir), UV_FS_SCANDIR},
      {Address(uv_fs_opendir), UV_FS_OPENDIR},
      {Address(uv_fs_readdir), UV_FS_READDIR},
      {Address(uv_fs_closedir), UV_FS_CLOSEDIR},
      {Address(uv_fs_link), UV_FS_LINK},
      {Address(uv_fs_symlink), UV_FS_SYMLINK},
      {Address(uv_fs_readlink), UV_FS_READLINK},
      {Address(uv_fs_realpath), UV_FS_REALPATH},
      {Address(uv_fs_copyfile), UV_FS_COPYFILE},
      {Address(uv_fs_sendfile), UV_FS_SENDFILE},
      {Address(uv_fs_access), UV_FS_ACCESS},
      {Address(uv_fs_chmod), UV_FS_CHMOD},
      {Address(uv_fs_fchmod), UV_FS_FCHMOD},
      {Address(uv_fs_chown), UV_FS_CHOWN},
      {Address(uv_fs_fchown), UV_FS_FCHOWN},
      {Address(uv_fs_lchown), UV_FS_LCHOWN},
      {Address(uv_fs_utime), UV_FS_UTIME},
      {Address(uv_fs_futime), UV_FS_FUTIME},
      {Address(uv_fs_lutime), UV_FS_LUTIME},
  };
  for (const auto& call : kCalls) {
    if (call.fn == fn) return call.type;
  }
  return UV_FS_UNKNOWN;
}

}  // namespace pool_call_detail

void CancelFsCall(void* job) {
  auto* pool_job = static_cast<FsWorkJob*>(job);
  pool_job->port()->Cancel(pool_job);
}

}  // namespace fs
}  // namespace fesk
