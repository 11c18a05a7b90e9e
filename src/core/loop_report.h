// Closing a libuv loop that must be empty: a loop that still has handles is a
// fault of the runtime, reported handle by handle before the abort.
#ifndef FESK_CORE_LOOP_REPORT_H_
#define FESK_CORE_LOOP_REPORT_H_

#include <uv.h>

namespace fesk {

// Returns once the loop is closed; with handles left it prints them and
// fails an assertion (exit status 134).
void CloseLoopOrReportHandles(uv_loop_t* loop);

}  // namespace fesk

#endif  // FESK_CORE_LOOP_REPORT_H_
