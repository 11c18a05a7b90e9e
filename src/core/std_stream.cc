// Standard-stream writes: one fwrite of the whole text, so that a line from
// one thread is not cut into pieces by another's. Errors are not reported:
// there is nowhere left to report them. The restore of the standard
// descriptors is safe in a signal handler: it only calls fcntl and libuv's
// async-signal-safe terminal reset.
#include "core/std_stream.h"

#include <fcntl.h>
#include <uv.h>

namespace fesk {

namespace {

// The status flags of descriptors 0 to 2 at start; -1 for one not open.
int saved_flags[3] = {-1, -1, -1};

}  // namespace

void WriteToStdStream(FILE* stream, const std::string& text) {
  if (text.empty()) return;
  fwrite(text.data(), text.size(), 1, stream);
}

void SaveStdioFlags() {
  for (int fd = 0; fd <= 2; ++fd) saved_flags[fd] = fcntl(fd, F_GETFL);
}

void ResetStdio() {
  uv_tty_reset_mode();
  for (int fd = 0; fd <= 2; ++fd) {
    if (saved_flags[fd] == -1) continue;
    const int flags = fcntl(fd, F_GETFL);
    if (flags == -1 || (flags & O_NONBLOCK) == (saved_flags[fd] & O_NONBLOCK)) continue;
    fcntl(fd, F_SETFL, (flags & ~O_NONBLOCK) | (saved_flags[fd] & O_NONBLOCK));
  }
}

}  // namespace fesk
