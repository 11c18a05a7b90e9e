// The report of a loop that cannot close. For each handle left open it
// prints its type and whether it is active, then names its close callback,
// its data pointer and, when the data can be read, the first word the data
// points at: for a handle owned by a wrapper object that word is the
// object's virtual table, whose symbol names the wrapper's class. That last
// read is only made after the memory is known to be readable.
#include "core/loop_report.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "core/assert.h"
#include "core/native_symbols.h"

namespace fesk {

namespace {

struct LoopWalk {
  NativeSymbolResolver* resolver;
  FILE* stream;
  uint64_t count;
};

void PrintLoopHandle(uv_handle_t* handle, void* arg) {
  auto* walk = static_cast<LoopWalk*>(arg);
  walk->count++;
  const char* marker = uv_is_active(handle) ? " (active)" : "";
  fprintf(walk->stream, "  handle %p: %s%s\n", static_cast<void*>(handle),
          uv_handle_type_name(handle->type), marker);

  void* close_cb = reinterpret_cast<void*>(handle->close_cb);
  fprintf(walk->stream, "    close callback %p %s\n", close_cb,
          walk->resolver->ResolveAddress(close_cb).Display().c_str());

  void* data = handle->data;
  fprintf(walk->stream, "    data %p %s\n", data,
          walk->resolver->ResolveAddress(data).Display().c_str());

  if (data == nullptr || !walk->resolver->IsCommittedAddress(data)) return;
  void* first_word = nullptr;
  memcpy(&first_word, data, sizeof(first_word));
  if (first_word == nullptr) return;
  fprintf(walk->stream, "    first word of data %p %s\n", first_word,
          walk->resolver->ResolveAddress(first_word).Display().c_str());
}

}  // namespace

void CloseLoopOrReportHandles(uv_loop_t* loop) {
  int status = uv_loop_close(loop);
  if (status == 0) return;
  std::unique_ptr<NativeSymbolResolver> resolver = NativeSymbolResolver::Create();
  fprintf(stderr, "Loop %p cannot close, these handles are still open:\n",
          static_cast<void*>(loop));
  LoopWalk walk = {resolver.get(), stderr, 0};
  uv_walk(loop, PrintLoopHandle, &walk);
  fprintf(stderr, "Loop %p: %llu open handle(s)\n", static_cast<void*>(loop),
          static_cast<unsigned long long>(walk.count));
  resolver.reset();
  fflush(stderr);
  CHECK_EQ(status, 0);
}

}  // namespace fesk
