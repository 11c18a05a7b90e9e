// The checked reallocation shared by InlineBuffer and other growing buffers.
#include "core/inline_buffer.h"

#include "core/process_utils.h"

namespace fesk {

void* ReallocChecked(void* block, size_t size) {
  if (size == 0) {
    free(block);
    return nullptr;
  }
  void* result = realloc(block, size);
  if (result == nullptr) {
    NotifyLowMemory();
    result = realloc(block, size);
  }
  CHECK_NOT_NULL(result);
  return result;
}

}  // namespace fesk
