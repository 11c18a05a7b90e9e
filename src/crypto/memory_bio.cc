// MakeBioFromValue; see memory_bio.h.
#include "crypto/memory_bio.h"

#include "core/environment.h"
#include "core/value_bytes.h"
#include "crypto/chunked_bio.h"
#include "encoding/buffer_helpers.h"

namespace fesk {

// Strings pass through a temporary UTF-8 text that ends with its block, so the BIO needs its own
// copy of the bytes; buffer views take the same route without conversion.
BioPtr MakeBioFromValue(Environment* env, engine::Local<engine::Value> value) {
  if (value->IsString()) {
    Utf8Text text(env->isolate(), value);
    return ChunkedBio::NewWithData(*text, text.length(), env);
  }
  if (IsBufferView(value)) {
    return ChunkedBio::NewWithData(BufferData(value), BufferLength(value), env);
  }
  return nullptr;
}

}  // namespace fesk
