// BufferAllocator: the array-buffer allocator that the runtime gives the
// isolates it creates, with the zero-fill flag that the buffer binding
// shares with script.
//
// While the flag is 1 (its first value) Allocate returns zero-filled memory;
// while it is 0, memory as it comes. The flag only changes what buffers made
// by native code get: buffers that scripts make are the engine's own and are
// always zero-filled. It is a plain field: script writes it through a
// one-element Uint32Array over its memory, on the isolate's thread, and
// native code that clears it for one allocation sets it back to 1 at once.
// An allocator must outlive every backing store it made (they may be freed
// on an engine helper thread after the isolate is gone).
#ifndef FESK_CORE_BUFFER_ALLOCATOR_H_
#define FESK_CORE_BUFFER_ALLOCATOR_H_

#include <cstdint>

#include "engine/array_buffer.h"

namespace fesk {

class BufferAllocator final : public engine::ArrayBufferAllocator {
 public:
  void* Allocate(size_t length) override;
  void* AllocateUninitialized(size_t length) override;
  void Free(void* data, size_t length) override;
  void* Reallocate(void* data, size_t old_length, size_t new_length) override;

  // The flag's memory, for the view script writes through.
  uint32_t* zero_fill_field() { return &zero_fill_field_; }
  bool zero_fill() const { return zero_fill_field_ != 0; }
  void set_zero_fill(bool value) { zero_fill_field_ = value ? 1 : 0; }

  // While set, blocks are made for a writer that fills them at once and
  // faults their pages in with PrefaultForWrite: they ask for no huge pages
  // (see buffer_allocator.cc). Set around the allocations only, on the
  // isolate's thread, with no script running in between.
  void set_written_at_once(bool value) { written_at_once_ = value; }

  // Allocators for isolates that come and go (workers). A store the isolate
  // made can be freed after the isolate is gone (a message still queued for
  // another thread, a buffer moved there) and calls its allocator's Free, so
  // an allocator given back is kept and handed to the next isolate that
  // takes one, never destroyed. Free uses no allocator state, so a store of
  // an earlier isolate may be freed on any thread while a later one uses it.
  static BufferAllocator* TakeRecycled();
  static void GiveBack(BufferAllocator* allocator);

 private:
  uint32_t zero_fill_field_ = 1;
  bool written_at_once_ = false;
};

// Makes the whole pages of [data, data + length) present and writable in
// one call, for memory about to be written in full: cheaper than taking
// each page's first-write fault. Best effort; the memory is usable either
// way.
void PrefaultForWrite(void* data, size_t length);

}  // namespace fesk

#endif  // FESK_CORE_BUFFER_ALLOCATOR_H_
