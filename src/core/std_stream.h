// The one writer through which formatted text reaches standard output and
// standard error (and report files): the bytes as they are, in one write.
//
// Linux terminals take UTF-8, so no conversion is made for a terminal.
//
// The standard descriptors are shared with the shell and whatever else
// writes to the same terminal or pipe, so the process leaves them as it
// found them: SaveStdioFlags records them at start, ResetStdio restores
// them on every way out (start-up arranges the calls, exit_handler.h).
#ifndef FESK_CORE_STD_STREAM_H_
#define FESK_CORE_STD_STREAM_H_

#include <cstdio>
#include <string>
#include <utility>

#include "core/formatter.h"

namespace fesk {

void WriteToStdStream(FILE* stream, const std::string& text);

// Formats one line (or several) and writes it to a standard stream.
template <typename... Args>
void PrintToStream(FILE* stream, const char* format, Args&&... args) {
  WriteToStdStream(stream, FormatString(format, std::forward<Args>(args)...));
}

// Records the status flags of descriptors 0 to 2; once, at start.
void SaveStdioFlags();

// Puts the standard streams back as fesk found them: a terminal left in raw
// mode gets its earlier mode back, and each descriptor its blocking state.
// Safe in a signal handler.
void ResetStdio();

}  // namespace fesk

#endif  // FESK_CORE_STD_STREAM_H_
