// Standard-stream writes: one fwrite of the whole text, so that a line from
// one thread is not cut into pieces by another's. Errors are not reported:
// there is nowhere left to report them.
#include "core/std_stream.h"

namespace fesk {

void WriteToStdStream(FILE* stream, const std::string& text) {
  if (text.empty()) return;
  fwrite(text.data(), text.size(), 1, stream);
}

}  // namespace fesk
