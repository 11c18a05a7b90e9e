// Start-up fills the table of calls that lower areas make into higher ones
// (core/host_hooks.h): it is the one area that sees them all.
#ifndef FESK_STARTUP_HOST_HOOKS_H_
#define FESK_STARTUP_HOST_HOOKS_H_

namespace fesk {

// Installs the table; per-process registration (RegisterAllBindings) calls
// it once, before any environment exists.
void InstallStartupHooks();

}  // namespace fesk

#endif  // FESK_STARTUP_HOST_HOOKS_H_
