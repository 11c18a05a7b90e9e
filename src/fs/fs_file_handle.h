// The open-file handle of the "fs" binding (fs_file_handle.cc says what it
// answers and what is easy to get wrong in it).
#ifndef FESK_FS_FS_FILE_HANDLE_H_
#define FESK_FS_FS_FILE_HANDLE_H_

#include <uv.h>

#include "core/async_resource_wrap.h"
#include "engine/engine.h"

namespace fesk {
namespace fs {

class FsFileHandle final : public AsyncResourceWrap {
 public:
  FsFileHandle(Environment* env, engine::Local<engine::Object> object, int fd);
  ~FsFileHandle() override;

  // The handle of a freshly opened descriptor, or null when its object
  // cannot be made (the caller still owns the descriptor then).
  static FsFileHandle* New(Environment* env, int fd);

  static void Construct(const engine::FunctionCallbackInfo<engine::Value>& info);
  static void Descriptor(const engine::FunctionCallbackInfo<engine::Value>& info);
  static void Close(const engine::FunctionCallbackInfo<engine::Value>& info);
  static void ReleaseDescriptor(const engine::FunctionCallbackInfo<engine::Value>& info);

  int fd() const { return fd_; }
  bool closing() const { return closing_; }

  void MemoryInfo(MemoryGraph*) const override {}
  const char* MemoryInfoName() const override { return "FsFileHandle"; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  static void AfterClose(uv_fs_t* req);

  int fd_;  // -1 once closed or released
  bool closing_ = false;
};

// Installs the FsFileHandle class on the binding.
void InitializeFileHandleClass(Environment* env, engine::Local<engine::Object> target);

}  // namespace fs
}  // namespace fesk

#endif  // FESK_FS_FS_FILE_HANDLE_H_
