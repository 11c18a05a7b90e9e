// MakeBioFromValue; see memory_bio.h.
#include "crypto/memory_bio.h"

#include <openssl/bio.h>

#include <climits>

#include "core/environment.h"
#include "core/value_bytes.h"
#include "encoding/buffer_helpers.h"

namespace fesk {

namespace {

BioPtr ReadOnlyCopy(const char* data, size_t size) {
  if (size > INT_MAX) return nullptr;
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio) return nullptr;
  if (size != 0 && BIO_write(bio.get(), data, static_cast<int>(size)) != static_cast<int>(size)) {
    return nullptr;
  }
  return bio;
}

}  // namespace

BioPtr MakeBioFromValue(Environment* env, engine::Local<engine::Value> value) {
  if (value->IsString()) {
    Utf8Text text(env->isolate(), value);
    return ReadOnlyCopy(*text, text.length());
  }
  if (IsBufferView(value)) return ReadOnlyCopy(BufferData(value), BufferLength(value));
  return nullptr;
}

}  // namespace fesk
