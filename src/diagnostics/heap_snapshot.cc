// Heap snapshot files; see heap_snapshot.h.
#include "diagnostics/heap_snapshot.h"

#include <uv.h>

#include "core/environment.h"
#include "process/system_errors.h"

namespace fesk {

namespace {
constexpr char kUnsupported[] = "this build cannot take heap snapshots";
}  // namespace

bool WriteHeapSnapshotFile(Environment* env, const std::string& path) {
  engine::Isolate* isolate = env->isolate();
  isolate->ThrowException(MakeUvError(isolate, UV_ENOTSUP, "open", kUnsupported, path.c_str()));
  return false;
}

}  // namespace fesk
