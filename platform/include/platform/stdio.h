// The standard descriptors at start: a program may be started with 0, 1 or 2
// closed, and the first file it opens would then take that number, so that
// writes meant for standard output land in it.
#ifndef FESK_PLATFORM_STDIO_H_
#define FESK_PLATFORM_STDIO_H_

namespace fesk {
namespace platform {

// Reopens each of descriptors 0, 1 and 2 that is closed on the null device.
// False when the null device cannot be opened, or opens on another number
// (the caller cannot go on safely then).
bool ReopenClosedStdioOnNullDevice();

}  // namespace platform
}  // namespace fesk

#endif  // FESK_PLATFORM_STDIO_H_
