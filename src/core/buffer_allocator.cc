// The runtime's array-buffer allocator; see buffer_allocator.h. Every block
// comes from the C heap, so Reallocate can resize in place.
#include "core/buffer_allocator.h"

#include <cstdlib>

namespace fesk {

void* BufferAllocator::Allocate(size_t length) {
  if (zero_fill_field_ != 0) return calloc(length == 0 ? 1 : length, 1);
  return AllocateUninitialized(length);
}

void* BufferAllocator::AllocateUninitialized(size_t length) {
  return malloc(length == 0 ? 1 : length);
}

void BufferAllocator::Free(void* data, size_t) { free(data); }

void* BufferAllocator::Reallocate(void* data, size_t, size_t new_length) {
  return realloc(data, new_length == 0 ? 1 : new_length);
}

}  // namespace fesk
