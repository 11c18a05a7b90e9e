// Reopening closed standard descriptors; see stdio.h.
//
// A descriptor counts as closed only when the system says it is not open
// (EBADF); any open file, whatever its kind, is left alone. Descriptors are
// handled in order, so open() hands out the lowest free number: the one
// being repaired.
#include "platform/stdio.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace fesk {
namespace platform {

bool ReopenClosedStdioOnNullDevice() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int reopened;
    do {
      reopened = open("/dev/null", O_RDWR);
    } while (reopened == -1 && errno == EINTR);
    if (reopened != fd) {
      if (reopened != -1) close(reopened);
      return false;
    }
  }
  return true;
}

void IgnoreBrokenPipeSignal() {
  struct sigaction action = {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace platform
}  // namespace fesk
