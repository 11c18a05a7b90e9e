// Heap snapshot files; see heap_snapshot.h.
//
// Easy to get wrong: the file is opened before the snapshot is taken, so a
// path that cannot be opened costs no walk of the heap; and a file that was
// opened is closed on every road, a failed write included.
#include "diagnostics/heap_snapshot.h"

#include <fcntl.h>
#include <uv.h>

#include "core/environment.h"
#include "process/system_errors.h"

namespace fesk {

namespace {

// Writes the engine's chunks synchronously at the file's position; the
// first failure stops the writing and is kept.
class SnapshotFileStream final : public engine::OutputStream {
 public:
  explicit SnapshotFileStream(uv_file fd) : fd_(fd) {}

  int status() const { return status_; }

  WriteResult WriteAsciiChunk(const char* data, size_t size) override {
    while (size > 0) {
      uv_fs_t req;
      uv_buf_t buf = uv_buf_init(const_cast<char*>(data), static_cast<unsigned int>(size));
      const int result = uv_fs_write(nullptr, &req, fd_, &buf, 1, -1, nullptr);
      uv_fs_req_cleanup(&req);
      if (result < 0) {
        status_ = result;
        return kAbort;
      }
      data += result;
      size -= static_cast<size_t>(result);
    }
    return kContinue;
  }

  void EndOfStream() override {}

 private:
  uv_file fd_;
  int status_ = 0;
};

int CloseFile(uv_file fd) {
  uv_fs_t req;
  const int result = uv_fs_close(nullptr, &req, fd, nullptr);
  uv_fs_req_cleanup(&req);
  return result;
}

bool Fail(Environment* env, int code, const char* syscall, const std::string& path) {
  engine::Isolate* isolate = env->isolate();
  isolate->ThrowException(MakeUvError(isolate, code, syscall, nullptr, path.c_str()));
  return false;
}

}  // namespace

std::unique_ptr<engine::HeapSnapshot> TakeHeapSnapshot(Environment* env) {
  return engine::HeapSnapshot::Take(env->isolate(), Environment::BuildEmbedderGraph, env);
}

bool WriteHeapSnapshotFile(Environment* env, const std::string& path) {
  uv_fs_t req;
  const int fd = uv_fs_open(nullptr, &req, path.c_str(), UV_FS_O_WRONLY | UV_FS_O_CREAT |
                            UV_FS_O_TRUNC | O_CLOEXEC, 0600, nullptr);
  uv_fs_req_cleanup(&req);
  if (fd < 0) return Fail(env, fd, "open", path);

  int status = UV_ENOMEM;
  if (std::unique_ptr<engine::HeapSnapshot> snapshot = TakeHeapSnapshot(env)) {
    SnapshotFileStream stream(fd);
    snapshot->Serialize(&stream);
    status = stream.status();
  }
  if (status < 0) {
    (void)CloseFile(fd);
    return Fail(env, status, "write", path);
  }
  const int closed = CloseFile(fd);
  if (closed < 0) return Fail(env, closed, "close", path);
  return true;
}

}  // namespace fesk
