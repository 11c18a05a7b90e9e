// Thread ids; see thread_ids.h.
#include "core/thread_ids.h"

#include <atomic>

namespace fesk {

namespace {
std::atomic<uint64_t> next_thread_id{0};
}  // namespace

uint64_t AllocateThreadId() { return next_thread_id.fetch_add(1); }

}  // namespace fesk
