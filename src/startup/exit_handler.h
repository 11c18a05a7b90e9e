// The exit handler every environment starts with: it ends the process.
//
// An embedder replaces an environment's handler (Environment's
// set_exit_handler); this default does not return.
#ifndef FESK_STARTUP_EXIT_HANDLER_H_
#define FESK_STARTUP_EXIT_HANDLER_H_

#include <cstdint>

namespace fesk {

class Environment;

// Forbids further calls into script, stops and joins the environment's
// workers, shuts libuv's library state down and exits with `code`.
[[noreturn]] void DefaultExitHandler(Environment* env, int32_t code);

// Records how descriptors 0 to 2 are set up (SaveStdioFlags,
// core/std_stream.h), and makes SIGINT and SIGTERM (unless ignored) restore
// them before they end the process.
void SaveStdioAndResetOnSignals();

}  // namespace fesk

#endif  // FESK_STARTUP_EXIT_HANDLER_H_
