// The one writer through which formatted text reaches standard output and
// standard error (and report files): the bytes as they are, in one write.
//
// Linux terminals take UTF-8, so no conversion is made for a terminal.
#ifndef FESK_CORE_STD_STREAM_H_
#define FESK_CORE_STD_STREAM_H_

#include <cstdio>
#include <string>

namespace fesk {

void WriteToStdStream(FILE* stream, const std::string& text);

}  // namespace fesk

#endif  // FESK_CORE_STD_STREAM_H_
