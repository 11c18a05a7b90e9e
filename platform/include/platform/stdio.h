// The standard descriptors at start: a program may be started with 0, 1 or 2
// closed, and the first file it opens would then take that number, so that
// writes meant for standard output land in it.
//
// A write to a pipe whose reader has gone must fail with EPIPE rather than
// end the process by signal (`fesk app.js | head` would otherwise die with
// status 141 and no chance to clean up): the signal is ignored for the whole
// process. libuv restores the default in the children it starts.
#ifndef FESK_PLATFORM_STDIO_H_
#define FESK_PLATFORM_STDIO_H_

namespace fesk {
namespace platform {

// Reopens each of descriptors 0, 1 and 2 that is closed on the null device.
// False when the null device cannot be opened, or opens on another number
// (the caller cannot go on safely then).
bool ReopenClosedStdioOnNullDevice();

// Ignores SIGPIPE, so that writes to a broken pipe report EPIPE.
void IgnoreBrokenPipeSignal();

}  // namespace platform
}  // namespace fesk

#endif  // FESK_PLATFORM_STDIO_H_
