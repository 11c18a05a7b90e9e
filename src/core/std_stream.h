// The one writer through which formatted text reaches standard output and
// standard error (and report files): the bytes as they are, in one write.
//
// Linux terminals take UTF-8, so no conversion is made for a terminal.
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

}  // namespace fesk

#endif  // FESK_CORE_STD_STREAM_H_
