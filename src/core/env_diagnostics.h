// EnvDiagnostics: what an environment keeps for telling its user about
// itself: its debug categories, the output switches, the warnings it gives
// only once, the bookkeeping of heap snapshots near the heap limit, and the
// debugger's host and port. A plain record: the Environment owns one and
// hands it out through diagnostics().
//
// Easy to get wrong: the once-only warnings start true and are cleared by
// the code that gives the warning, before it runs script, so that a warning
// handler reaching the same path does not warn again.
#ifndef FESK_CORE_ENV_DIAGNOSTICS_H_
#define FESK_CORE_ENV_DIAGNOSTICS_H_

#include <uv.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "core/debug_categories.h"

namespace fesk {

// The debugger's endpoint as the environment saw it at start; shared with
// other threads, which read it under its mutex.
struct DebugHostPort {
  uv_mutex_t mutex;
  std::string host;
  int32_t port;
  DebugHostPort(const std::string& host, int32_t port);
  ~DebugHostPort();
  DebugHostPort(const DebugHostPort&) = delete;
  DebugHostPort& operator=(const DebugHostPort&) = delete;
};

// Snapshots written near the heap limit (environment_heap_limit.cc).
struct HeapLimitState {
  bool in_callback = false;  // a snapshot is being written
  bool callback_registered = false;
  int64_t snapshots_taken = 0;
};

struct EnvDiagnostics {
  DebugCategorySwitches debug_categories;

  bool trace_sync_io = false;        // print a stack at each synchronous call
  bool source_line_printed = false;  // the fatal error's source line is out
  bool source_maps_enabled = false;  // stack locations go through source maps

  bool emit_env_var_warning = true;
  bool emit_err_name_warning = true;
  bool emit_filehandle_warning = true;

  HeapLimitState heap_limit;
  std::shared_ptr<DebugHostPort> debug_host_port;

  // A child started without libuv's process handle is watched by a SIGCHLD
  // signal handle (subprocess/direct_spawn.h); the report shows each such
  // handle as the process it waits for, with that process id.
  std::unordered_map<const uv_handle_t*, int> child_watchers;
};

}  // namespace fesk

#endif  // FESK_CORE_ENV_DIAGNOSTICS_H_
