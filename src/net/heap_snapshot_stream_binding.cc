// The heap-snapshot stream binding: heap snapshots read as streams.
//
//   openHeapSnapshotStream()  takes a snapshot of the caller's heap and
//                          returns a HeapSnapshotStream over it
//
// A HeapSnapshotStream has the generic stream methods. Its first readStart
// writes the whole document synchronously: the engine's chunks of 65,536
// bytes go to the head listener in as many reads as its buffers need, then
// UV_EOF, and the snapshot is freed; every later readStart does nothing.
// readStop has nothing to stop. Writes and shutdowns fail with UV_ENOTSUP.
//
// Easy to get wrong: the read callback runs script, which may drop every
// reference to the stream or start reading again; the stream keeps itself
// alive while it writes, and a nested start does nothing.
#include "net/heap_snapshot_stream.h"

#include <cstring>

#include "core/assert.h"
#include "core/async_resource_wrap.h"
#include "core/binding.h"
#include "core/binding_methods.h"
#include "core/environment.h"
#include "diagnostics/heap_snapshot.h"
#include "net/stream_api.h"
#include "process/system_errors.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

constexpr size_t kChunkSize = 65536;

class HeapSnapshotStream final : public AsyncResourceWrap,
                                 public StreamApi,
                                 public engine::OutputStream {
 public:
  HeapSnapshotStream(Environment* env, engine::Local<engine::Object> object,
                     std::unique_ptr<engine::HeapSnapshot> snapshot)
      : AsyncResourceWrap(env, object, PROVIDER_HEAPSNAPSHOT),
        StreamApi(env),
        snapshot_(std::move(snapshot)) {
    MakeWeak();
  }

  int ReadStart() override {
    if (snapshot_ == nullptr || writing_) return 0;
    StrongRef keep(this);
    writing_ = true;
    snapshot_->Serialize(this);
    writing_ = false;
    snapshot_.reset();
    return 0;
  }
  int ReadStop() override { return 0; }
  int DoShutdown(ShutdownReq*) override { return UV_ENOTSUP; }
  int DoTryWrite(uv_buf_t**, size_t*) override { return 0; }
  int DoWrite(WriteReq*, uv_buf_t*, size_t, uv_stream_t*) override { return UV_ENOTSUP; }
  bool IsAlive() const override { return snapshot_ != nullptr; }
  bool IsClosing() const override { return snapshot_ == nullptr; }
  AsyncResourceWrap* GetAsyncWrap() override { return this; }

  size_t GetChunkSize() override { return kChunkSize; }

  WriteResult WriteAsciiChunk(const char* data, size_t size) override {
    while (size > 0) {
      if (env()->isolate()->IsExecutionTerminating()) return kAbort;
      uv_buf_t buf = ReportAlloc(size);
      if (buf.base == nullptr || buf.len == 0) return kAbort;
      const size_t count = std::min<size_t>(size, buf.len);
      memcpy(buf.base, data, count);
      ReportRead(static_cast<ssize_t>(count), buf);
      data += count;
      size -= count;
    }
    return kContinue;
  }

  void EndOfStream() override { ReportRead(UV_EOF, uv_buf_init(nullptr, 0)); }

  void MemoryInfo(MemoryGraph* graph) const override {
    if (snapshot_ != nullptr) graph->AddVertex("HeapSnapshot", 1, "snapshot");
  }
  const char* MemoryInfoName() const override { return "HeapSnapshotStream"; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  std::unique_ptr<engine::HeapSnapshot> snapshot_;
  bool writing_ = false;
};

const BindingClass kStreamClass = {"HeapSnapshotStream",
                                   AsyncResourceWrap::ClassTemplate,
                                   nullptr,
                                   {},
                                   {},
                                   StreamApi::kInternalFieldCount,
                                   StreamApi::AddMethods,
                                   EnvTemplateId::heap_snapshot_stream_template};

void OpenHeapSnapshotStream(const Info& info) {
  Environment* env = GetCallerEnvironment(info);
  std::unique_ptr<engine::HeapSnapshot> snapshot = TakeHeapSnapshot(env);
  if (snapshot == nullptr) {
    info.GetIsolate()->ThrowException(
        MakeUvError(info.GetIsolate(), UV_ENOMEM, "heap snapshot"));
    return;
  }
  StrongRef stream = CreateHeapSnapshotStream(env, std::move(snapshot));
  if (stream) info.GetReturnValue().Set(stream.get()->object());
}

const BindingMember kMembers[] = {
    {"openHeapSnapshotStream", OpenHeapSnapshotStream},
    BindingLazyClass(kStreamClass),
};

}  // namespace

StrongRef CreateHeapSnapshotStream(Environment* env,
                                   std::unique_ptr<engine::HeapSnapshot> snapshot) {
  engine::Local<engine::Object> object;
  if (!KeptClassTemplate(env, kStreamClass)->InstanceTemplate()->NewInstance(env->context())
           .ToLocal(&object)) {
    return StrongRef();
  }
  return StrongRef(new HeapSnapshotStream(env, object, std::move(snapshot)));
}

FESK_BINDING(heap_snapshot_stream, kMembers);

}  // namespace fesk
