// The installed host hooks; see host_hooks.h.
#include "core/host_hooks.h"

#include "core/assert.h"

namespace fesk {

namespace {

HostHooks installed_hooks = {};
bool hooks_installed = false;

}  // namespace

// Every member is checked before anything is stored, so a table with a null hook is never
// installed and callers need not test a member before calling it.
void InstallHostHooks(const HostHooks& hooks) {
  CHECK_NOT_NULL(hooks.raise_caught_as_uncaught);
  CHECK_NOT_NULL(hooks.raise_process_warning);
  CHECK_NOT_NULL(hooks.build_process_object);
  CHECK_NOT_NULL(hooks.write_heap_snapshot_file);
  CHECK_NOT_NULL(hooks.get_per_context_exports);
  CHECK_NOT_NULL(hooks.exit_process);
  CHECK_NOT_NULL(hooks.load_addon);
  installed_hooks = hooks;
  hooks_installed = true;
}

const HostHooks& GetHostHooks() {
  // The text is a non-null literal, so hooks_installed alone decides.
  CHECK(hooks_installed && "start-up installs the host hooks before any environment runs");
  return installed_hooks;
}

}  // namespace fesk
