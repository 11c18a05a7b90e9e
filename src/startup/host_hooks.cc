// The host hooks as start-up installs them; see host_hooks.h.
#include "startup/host_hooks.h"

#include "core/host_hooks.h"
#include "diagnostics/heap_snapshot.h"
#include "process/process_object.h"
#include "process/uncaught_exception.h"
#include "process/warnings.h"
#include "startup/binding_loader.h"
#include "startup/exit_handler.h"
#include "startup/per_context.h"
#include "startup/worker_main.h"

namespace fesk {

// Collects functions from the process, diagnostics and start-up areas in a local HostHooks table
// and passes it to InstallHostHooks before calling InstallWorkerStartup, so a new hook has to be
// assigned to its field before that hand-over, while the table is still being filled.
void InstallStartupHooks() {
  HostHooks hooks;
  hooks.raise_caught_as_uncaught = RaiseCaughtAsUncaught;
  hooks.raise_process_warning = RaiseProcessWarning;
  hooks.build_process_object = BuildProcessObject;
  hooks.write_heap_snapshot_file = WriteHeapSnapshotFile;
  hooks.get_per_context_exports = GetPerContextExports;
  hooks.exit_process = DefaultExitHandler;
  hooks.load_addon = LoadAddonMethod;
  InstallHostHooks(hooks);
  InstallWorkerStartup();
}

}  // namespace fesk
