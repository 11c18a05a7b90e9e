// The open-file handle of the "fs" binding (fs_file_handle.cc says what it
// answers and what is easy to get wrong in it).
#ifndef FESK_FS_FS_FILE_HANDLE_H_
#define FESK_FS_FS_FILE_HANDLE_H_

#include <uv.h>

#include <cstdint>
#include <memory>

#include "core/async_resource_wrap.h"
#include "core/binding_object.h"
#include "core/binding_table.h"
#include "core/request_wrap.h"
#include "engine/engine.h"
#include "fs/fs_binding.h"
#include "net/stream_api.h"

namespace fesk {

class ExternalRefRegistry;

namespace fs {

class FsFileHandle;
class FsReq;

// One stream read of a handle. Finished requests wait in the binding data's
// free list and serve any handle of the context again, with fresh ids.
class FsFileHandleReadReq final : public RequestWrap<uv_fs_t> {
 public:
  FsFileHandleReadReq(Environment* env, engine::Local<engine::Object> object);

  // Ready for another dispatch, for `handle`.
  void Reuse(FsFileHandle* handle);
  void set_handle(FsFileHandle* handle);
  FsFileHandle* handle() const { return handle_; }
  uv_buf_t& buffer() { return buffer_; }

  void MemoryInfo(MemoryGraph* graph) const override;
  const char* MemoryInfoName() const override { return "FsFileHandleReadReq"; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  FsFileHandle* handle_ = nullptr;
  // The handle lives at least as long as its read is in flight.
  StrongRef handle_ref_;
  uv_buf_t buffer_ = uv_buf_init(nullptr, 0);
};

// A stream shutdown of a handle: the close of its descriptor.
class FsFileHandleShutdownReq final : public RequestWrap<uv_fs_t>, public ShutdownReq {
 public:
  FsFileHandleShutdownReq(FsFileHandle* handle, engine::Local<engine::Object> object);
  AsyncResourceWrap* GetAsyncWrap() override { return this; }
  void MemoryInfo(MemoryGraph*) const override {}
  const char* MemoryInfoName() const override { return "FsFileHandleShutdownReq"; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  // The handle lives until its shutdown is done.
  StrongRef handle_ref_;
};

// What carries a handle's descriptor to another environment. A record that
// is never received closes the descriptor when it goes.
class FsFileHandleTransfer final : public TransferData {
 public:
  explicit FsFileHandleTransfer(int fd) : fd_(fd) {}
  ~FsFileHandleTransfer() override;

  // A handle for the descriptor in `context`'s environment; empty when that
  // context has no fs binding data (the record keeps the descriptor then).
  StrongRef Deserialize(Environment* env, engine::Local<engine::Context> context) override;
  int fd() const { return fd_; }

 private:
  int fd_;
};

class FsFileHandle final : public AsyncResourceWrap, public StreamApi {
 public:
  static constexpr int kInternalFieldCount = StreamApi::kInternalFieldCount;

  FsFileHandle(FsBindingData* data, engine::Local<engine::Object> object, int fd);
  ~FsFileHandle() override;

  // The handle of an open descriptor over `object` (a new instance of the
  // class when empty), or null when its object cannot be made (the caller
  // still owns the descriptor then).
  static FsFileHandle* New(FsBindingData* data, int fd,
                           engine::Local<engine::Object> object = engine::Local<engine::Object>());

  static void Construct(const engine::FunctionCallbackInfo<engine::Value>& info);
  static void Descriptor(const engine::FunctionCallbackInfo<engine::Value>& info);
  static void Close(const engine::FunctionCallbackInfo<engine::Value>& info);
  static void ReleaseDescriptor(const engine::FunctionCallbackInfo<engine::Value>& info);
  static void IsReading(const engine::FunctionCallbackInfo<engine::Value>& info);

  int fd() const { return fd_; }
  bool closing() const { return closing_; }
  bool reading() const { return reading_; }
  int64_t read_position() const { return read_position_; }
  int64_t read_length() const { return read_length_; }
  bool read_in_flight() const { return static_cast<bool>(current_read_); }

  // StreamApi.
  int ReadStart() override;
  int ReadStop() override;
  int DoShutdown(ShutdownReq* req) override;
  int DoTryWrite(uv_buf_t**, size_t*) override { return 0; }
  int DoWrite(WriteReq*, uv_buf_t*, size_t, uv_stream_t*) override { return UV_ENOSYS; }
  bool IsAlive() const override { return fd_ >= 0; }
  bool IsClosing() const override { return closing_; }
  int GetFD() const override { return fd_; }
  ShutdownReq* CreateShutdownWrap(engine::Local<engine::Object> object) override;
  AsyncResourceWrap* GetAsyncWrap() override { return this; }

  // Transfer to another environment: only an open handle that is neither
  // reading nor closing moves; the handle is closed afterwards without
  // closing the descriptor, which the record now owns.
  TransferMode GetTransferMode() const override;
  std::unique_ptr<TransferData> TransferForMessage() override;

  void MemoryInfo(MemoryGraph* graph) const override;
  const char* MemoryInfoName() const override { return "FsFileHandle"; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  static void AfterClose(uv_fs_t* req);
  static void AfterRead(uv_fs_t* req);
  static void AfterShutdown(uv_fs_t* req);
  // The descriptor is gone (closed, released or moved): a stream consumer
  // still reading learns of the end.
  void OnClosed();
  // Starts the close a shutdown asked for; when libuv refuses, the shutdown
  // is done at once with the error.
  void StartShutdownClose(FsFileHandleShutdownReq* shutdown);

  StrongRef binding_data_;
  int fd_;  // -1 once closed, released or transferred
  bool closing_ = false;
  bool reading_ = false;
  int64_t read_position_ = -1;
  int64_t read_length_ = -1;
  StrongRef current_read_;
  // A shutdown that waits for the read in flight before it closes.
  FsFileHandleShutdownReq* pending_shutdown_ = nullptr;
  // A close that waits for the read in flight before it closes.
  FsReq* pending_close_ = nullptr;
};

// The binding's FsFileHandle class.
extern const BindingTable kFileHandleMembers;

// The StatWatcher class of fs.watchFile (fs_stat_watcher.cc).
extern const BindingTable kStatWatcherMembers;

}  // namespace fs
}  // namespace fesk

#endif  // FESK_FS_FS_FILE_HANDLE_H_
