// Byte buffers made by native code for script: a Uint8Array over a new
// backing store of fesk's.
#ifndef FESK_ENCODING_BUFFER_COPY_H_
#define FESK_ENCODING_BUFFER_COPY_H_

#include <cstddef>

#include "engine/engine.h"

namespace fesk {

// A new buffer holding a copy of `data`. Throws a coded error (and returns
// empty) when the isolate has no environment or the memory cannot be had.
engine::MaybeLocal<engine::Uint8Array> BufferCopyForIsolate(engine::Isolate* isolate,
                                                            const char* data, size_t length);

}  // namespace fesk

#endif  // FESK_ENCODING_BUFFER_COPY_H_
