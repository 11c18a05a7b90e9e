// SignalName; see signal_name.h. Where Linux gives one number two names
// (SIGIOT and SIGABRT, SIGPOLL and SIGIO), the usual one is reported.
#include "process/signal_name.h"

#include <signal.h>

namespace fesk {

const char* SignalName(int signal) {
  switch (signal) {
#define SIGNAL_CASE(name) \
  case name:              \
    return #name;
    SIGNAL_CASE(SIGHUP)
    SIGNAL_CASE(SIGINT)
    SIGNAL_CASE(SIGQUIT)
    SIGNAL_CASE(SIGILL)
    SIGNAL_CASE(SIGTRAP)
    SIGNAL_CASE(SIGABRT)
    SIGNAL_CASE(SIGBUS)
    SIGNAL_CASE(SIGFPE)
    SIGNAL_CASE(SIGKILL)
    SIGNAL_CASE(SIGUSR1)
    SIGNAL_CASE(SIGSEGV)
    SIGNAL_CASE(SIGUSR2)
    SIGNAL_CASE(SIGPIPE)
    SIGNAL_CASE(SIGALRM)
    SIGNAL_CASE(SIGTERM)
    SIGNAL_CASE(SIGSTKFLT)
    SIGNAL_CASE(SIGCHLD)
    SIGNAL_CASE(SIGCONT)
    SIGNAL_CASE(SIGSTOP)
    SIGNAL_CASE(SIGTSTP)
    SIGNAL_CASE(SIGTTIN)
    SIGNAL_CASE(SIGTTOU)
    SIGNAL_CASE(SIGURG)
    SIGNAL_CASE(SIGXCPU)
    SIGNAL_CASE(SIGXFSZ)
    SIGNAL_CASE(SIGVTALRM)
    SIGNAL_CASE(SIGPROF)
    SIGNAL_CASE(SIGWINCH)
    SIGNAL_CASE(SIGIO)
    SIGNAL_CASE(SIGPWR)
    SIGNAL_CASE(SIGSYS)
#undef SIGNAL_CASE
    default:
      return "";
  }
}

}  // namespace fesk
