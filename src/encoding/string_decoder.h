// The string decoder: turns a stream of byte chunks into strings without
// splitting a character at a chunk boundary. A UTF-8 character, a UTF-16
// code unit or surrogate pair, or a base64 group of three bytes that the end
// of one chunk cuts is held back in the decoder's state and completed by the
// next chunk; flushing turns what is held back into a string of its own.
//
// The state is seven bytes in a buffer that the built-in script owns and
// passes to every call (the field positions are exported to it), so the
// native side keeps no objects: bytes 0-3 the held-back bytes, 4 the bytes
// still missing, 5 the bytes held, 6 the encoding.
#ifndef FESK_ENCODING_STRING_DECODER_H_
#define FESK_ENCODING_STRING_DECODER_H_

#include <cstddef>
#include <cstdint>

#include "encoding/encoding_id.h"
#include "engine/engine.h"

namespace fesk {

struct StringDecoderState {
  enum Field {
    kIncompleteCharactersStart = 0,
    kIncompleteCharactersEnd = 4,
    kMissingBytes = 4,
    kBufferedBytes = 5,
    kEncodingField = 6,
    kNumFields = 7,
  };
  uint8_t bytes[kNumFields];
};
static_assert(sizeof(StringDecoderState) == StringDecoderState::kNumFields, "7 state bytes");

// The string for `chunk` (length bytes) in the state's encoding, with what
// was held back before it; empty with an exception pending on failure (the
// state keeps the changes made before it).
engine::MaybeLocal<engine::String> DecodeChunk(engine::Isolate* isolate,
                                               StringDecoderState* state, const char* chunk,
                                               size_t length);
// The string for what is held back; the state holds nothing afterwards.
engine::MaybeLocal<engine::String> FlushDecoder(engine::Isolate* isolate,
                                                StringDecoderState* state);

}  // namespace fesk

#endif  // FESK_ENCODING_STRING_DECODER_H_
