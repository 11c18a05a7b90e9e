// HostHooks: the calls that core and process make into the areas above them
// at run time. The order of areas (README, Layout) lets an area include only
// its own headers and those below it; where a lower area must still reach a
// higher one (core raising a warning or an uncaught exception through the
// process area, core writing a heap snapshot, the process object loading an
// add-on), it calls through this table, which start-up fills once per
// process (InstallStartupHooks, startup/host_hooks.cc) before any
// environment runs. Hooks that may stay empty have setters of their own
// beside their callers (context_preparer.h, fatal_error.h).
//
// Easy to get wrong: the table is written before any other thread exists
// and only read afterwards, so it has no lock; reading the table before it
// is installed is an assertion failure, so a program (or test) that runs
// environments must run start-up's registration (RegisterAllBindings)
// first.
#ifndef FESK_CORE_HOST_HOOKS_H_
#define FESK_CORE_HOST_HOOKS_H_

#include <cstdint>
#include <string>

#include "engine/engine.h"

namespace fesk {

class Environment;

struct HostHooks {
  // process: an exception caught by a native caller goes the uncaught road
  // (the script-level handlers, then the fatal report).
  void (*raise_caught_as_uncaught)(engine::Isolate* isolate, const engine::TryCatch& try_catch);
  // process: a warning emitted on the process object (`type` and `code`
  // may be null); Nothing with an exception pending.
  engine::Maybe<bool> (*raise_process_warning)(Environment* env, const char* message,
                                               const char* type, const char* code);
  // process: the environment's process object.
  engine::MaybeLocal<engine::Object> (*build_process_object)(Environment* env);
  // diagnostics: a heap snapshot written to `path`; false on failure.
  bool (*write_heap_snapshot_file)(Environment* env, const std::string& path);
  // startup: the exports of the per-context scripts of `context`.
  engine::MaybeLocal<engine::Object> (*get_per_context_exports)(
      engine::Local<engine::Context> context);
  // startup: the exit handler every environment starts with; it ends the
  // process and does not return.
  void (*exit_process)(Environment* env, int32_t code);
  // startup: process.dlopen, the loading of an add-on library.
  engine::FunctionCallback load_addon;
};

// Once per process; every member must be set.
void InstallHostHooks(const HostHooks& hooks);

// The installed table; an assertion failure when there is none.
const HostHooks& GetHostHooks();

}  // namespace fesk

#endif  // FESK_CORE_HOST_HOOKS_H_
