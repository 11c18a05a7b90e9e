// Thread ids of environments: the main environment and every worker get a
// process-wide unique number.
#ifndef FESK_CORE_THREAD_IDS_H_
#define FESK_CORE_THREAD_IDS_H_

#include <cstdint>

namespace fesk {

// The next id: 0 for the first caller, then 1, 2, ... Any thread.
uint64_t AllocateThreadId();

}  // namespace fesk

#endif  // FESK_CORE_THREAD_IDS_H_
