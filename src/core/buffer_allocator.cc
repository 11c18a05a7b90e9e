// The runtime's array-buffer allocator; see buffer_allocator.h. Every block
// comes from the C heap, so Reallocate can resize in place.
//
// A block of 2 MiB or more asks for huge pages over the whole 2 MiB pages
// inside it: filling fresh memory is bound by page faults, and one fault per
// 2 MiB instead of 512 is most of the cost of a large buffer's first write.
// Where the system allows huge pages only on request this is that request;
// where it refuses them the advice changes nothing.
//
// Easy to get wrong: a fresh huge page is not always cheap. On a virtual
// machine whose host takes back the guest's free memory, a huge page comes
// from memory the host must supply again, and clearing it then costs about
// as much as 512 small faults or more; small pages mostly come from memory
// freed a moment ago. So a block that its writer fills at once (a
// concatenation's result) asks for no huge pages and is faulted in with one
// call instead, which is steadily cheaper than either kind of fault.
//
// Unzeroed blocks of 16 KiB and more start on a 64-byte boundary. The C
// heap maps its largest blocks apart, each 16 bytes past a page boundary
// (and may place any block there), and the kernel's copy into memory 16 to
// 31 bytes past the source's page offset is about three times slower than
// into any other place (the copy's loads seem to wait on its own stores,
// 4 KiB apart): a read from a page-aligned file position into such a
// block, the usual chunked read, paid that on every call.
#include "core/buffer_allocator.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace fesk {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kAlignedFrom = size_t{16} << 10;
constexpr size_t kLargeBlockAlignment = 64;

void* AdviseHugePages(void* data, size_t length, bool written_at_once) {
  if (data == nullptr || length < kHugePage || written_at_once) return data;
  const uintptr_t start = (reinterpret_cast<uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + length) & ~(kHugePage - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
  return data;
}

}  // namespace

void* BufferAllocator::Allocate(size_t length) {
  if (zero_fill_field_ != 0) {
    return AdviseHugePages(calloc(length == 0 ? 1 : length, 1), length, written_at_once_);
  }
  return AllocateUninitialized(length);
}

void* BufferAllocator::AllocateUninitialized(size_t length) {
  void* data = nullptr;
  if (length < kAlignedFrom) {
    data = malloc(length == 0 ? 1 : length);
  } else if (posix_memalign(&data, kLargeBlockAlignment, length) != 0) {
    data = nullptr;
  }
  return AdviseHugePages(data, length, written_at_once_);
}

void BufferAllocator::Free(void* data, size_t) { free(data); }

void* BufferAllocator::Reallocate(void* data, size_t, size_t new_length) {
  return AdviseHugePages(realloc(data, new_length == 0 ? 1 : new_length), new_length,
                         written_at_once_);
}

namespace {

// Never destroyed, like the allocators it holds: worker threads may still
// free stores while the process exits.
struct RecycledAllocators {
  std::mutex mutex;
  std::vector<BufferAllocator*> free;
};

RecycledAllocators& Recycled() {
  static auto* recycled = new RecycledAllocators();
  return *recycled;
}

}  // namespace

BufferAllocator* BufferAllocator::TakeRecycled() {
  RecycledAllocators& recycled = Recycled();
  {
    std::lock_guard<std::mutex> lock(recycled.mutex);
    if (!recycled.free.empty()) {
      BufferAllocator* allocator = recycled.free.back();
      recycled.free.pop_back();
      return allocator;
    }
  }
  return new BufferAllocator();
}

void BufferAllocator::GiveBack(BufferAllocator* allocator) {
  allocator->set_zero_fill(true);
  allocator->set_written_at_once(false);
  RecycledAllocators& recycled = Recycled();
  std::lock_guard<std::mutex> lock(recycled.mutex);
  recycled.free.push_back(allocator);
}

void PrefaultForWrite(void* data, size_t length) {
  static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t start = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + length) & ~(page - 1);
  // Older systems refuse the request; their pages then fault one by one.
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
}

}  // namespace fesk
