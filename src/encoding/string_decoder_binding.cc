// The string decoder and its binding; see string_decoder.h.
//
// Decoding works on a copy of the seven state bytes, written back to the
// script's buffer when the call ends, also when it fails: the script's
// buffer is small enough for the engine to keep inside its object, where
// creating a string may move it.
//
// A UTF-16 leading surrogate is held back until its trailing unit arrives,
// also when a chunk ends one byte into the unit after it, and when the
// surrogate itself is completed from held-back bytes; otherwise the two
// halves of a pair would reach script in different strings.
#include "encoding/string_decoder.h"

#include <algorithm>
#include <cstring>

#include "core/assert.h"
#include "core/binding.h"
#include "core/binding_methods.h"
#include "core/environment.h"
#include "encoding/buffer_helpers.h"
#include "encoding/byte_encoding.h"

namespace fesk {

namespace {

using Field = StringDecoderState::Field;

constexpr size_t kMaxHeld = StringDecoderState::kIncompleteCharactersEnd;

bool IsContinuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }
// The high byte of a UTF-16LE leading surrogate.
bool IsLeadSurrogateHigh(uint8_t byte) { return (byte & 0xFC) == 0xD8; }

engine::MaybeLocal<engine::String> MakeString(engine::Isolate* isolate, const char* data,
                                              size_t length, ByteEncoding encoding) {
  engine::Local<engine::Value> error;
  engine::Local<engine::Value> result;
  if (!EncodeBytes(isolate, data, length, encoding, &error).ToLocal(&result)) {
    CHECK(!error.IsEmpty());
    isolate->ThrowException(error);
    return engine::MaybeLocal<engine::String>();
  }
  CHECK(result->IsString());
  return result.As<engine::String>();
}

// Moves up to `count` bytes of the chunk to the held bytes.
size_t Hold(StringDecoderState* state, const uint8_t* chunk, size_t count) {
  uint8_t& missing = state->bytes[Field::kMissingBytes];
  uint8_t& buffered = state->bytes[Field::kBufferedBytes];
  count = std::min<size_t>(count, missing);
  CHECK_LE(buffered + count, kMaxHeld);
  memcpy(state->bytes + Field::kIncompleteCharactersStart + buffered, chunk, count);
  buffered += count;
  missing -= count;
  return count;
}

// How many of the chunk's last bytes to hold back, and how many more bytes
// they wait for.
void HoldTail(StringDecoderState* state, ByteEncoding encoding, const uint8_t* chunk,
              size_t length) {
  uint8_t& missing = state->bytes[Field::kMissingBytes];
  uint8_t& buffered = state->bytes[Field::kBufferedBytes];
  if (encoding == kUtf8) {
    if (!(chunk[length - 1] & 0x80)) return;
    for (size_t i = length - 1;; --i) {
      ++buffered;
      if (IsContinuation(chunk[i])) {
        if (buffered >= kMaxHeld || i == 0) {
          buffered = 0;
          return;
        }
        continue;
      }
      int character_length;
      if ((chunk[i] & 0xE0) == 0xC0) {
        character_length = 2;
      } else if ((chunk[i] & 0xF0) == 0xE0) {
        character_length = 3;
      } else if ((chunk[i] & 0xF8) == 0xF0) {
        character_length = 4;
      } else {
        buffered = 0;
        return;
      }
      // Complete, or invalid and left to the UTF-8 decoder as it is.
      if (buffered >= character_length) {
        buffered = 0;
      } else {
        missing = static_cast<uint8_t>(character_length - buffered);
      }
      return;
    }
  } else if (encoding == kUcs2) {
    if (length % 2 == 1) {
      // One byte of a unit; held with the unit before it when that one is a
      // leading surrogate.
      const bool lead_before = length >= 3 && IsLeadSurrogateHigh(chunk[length - 2]);
      buffered = lead_before ? 3 : 1;
      missing = 1;
    } else if (IsLeadSurrogateHigh(chunk[length - 1])) {
      buffered = 2;
      missing = 2;
    }
  } else {
    buffered = static_cast<uint8_t>(length % 3);
    if (buffered != 0) missing = static_cast<uint8_t>(3 - buffered);
  }
}

}  // namespace

engine::MaybeLocal<engine::String> DecodeChunk(engine::Isolate* isolate,
                                               StringDecoderState* state, const char* data,
                                               size_t length) {
  const int id = state->bytes[Field::kEncodingField];
  CHECK(IsByteEncoding(id));
  const auto encoding = static_cast<ByteEncoding>(id);
  if (encoding == kAscii || encoding == kLatin1 || encoding == kHex) {
    return MakeString(isolate, data, length, encoding);
  }
  CHECK(encoding == kUtf8 || encoding == kUcs2 || encoding == kBase64 || encoding == kBase64Url);
  uint8_t& missing = state->bytes[Field::kMissingBytes];
  uint8_t& buffered = state->bytes[Field::kBufferedBytes];
  CHECK_LE(buffered, kMaxHeld);
  const auto* chunk = reinterpret_cast<const uint8_t*>(data);
  const char* held = reinterpret_cast<const char*>(state->bytes);

  engine::EscapableHandleScope scope(isolate);
  engine::Local<engine::String> prefix;
  if (missing > 0) {
    CHECK_LE(missing + buffered, kMaxHeld);
    if (encoding == kUtf8) {
      // A byte that cannot continue the character ends it early; the UTF-8
      // decoder then replaces what was held.
      const size_t limit = std::min<size_t>(length, missing);
      for (size_t i = 0; i < limit; ++i) {
        if (!IsContinuation(chunk[i])) {
          missing = static_cast<uint8_t>(i);
          break;
        }
      }
    }
    size_t taken = Hold(state, chunk, length);
    if (encoding == kUcs2 && missing == 0 && buffered == 2 && IsLeadSurrogateHigh(held[1])) {
      missing = 2;
      taken += Hold(state, chunk + taken, length - taken);
    }
    chunk += taken;
    length -= taken;
    if (missing == 0) {
      const size_t count = buffered;
      buffered = 0;
      if (!MakeString(isolate, held, count, encoding).ToLocal(&prefix)) {
        return engine::MaybeLocal<engine::String>();
      }
    }
  }
  if (length == 0) {
    return scope.Escape(prefix.IsEmpty() ? engine::String::Empty(isolate) : prefix);
  }
  HoldTail(state, encoding, chunk, length);
  if (buffered > 0) {
    memcpy(state->bytes + Field::kIncompleteCharactersStart, chunk + length - buffered, buffered);
    length -= buffered;
  }
  engine::Local<engine::String> body = engine::String::Empty(isolate);
  if (length > 0 &&
      !MakeString(isolate, reinterpret_cast<const char*>(chunk), length, encoding).ToLocal(&body)) {
    return engine::MaybeLocal<engine::String>();
  }
  if (prefix.IsEmpty()) return scope.Escape(body);
  engine::Local<engine::String> joined = engine::String::Concat(isolate, prefix, body);
  if (joined.IsEmpty()) return engine::MaybeLocal<engine::String>();
  return scope.Escape(joined);
}

engine::MaybeLocal<engine::String> FlushDecoder(engine::Isolate* isolate,
                                                StringDecoderState* state) {
  const int id = state->bytes[Field::kEncodingField];
  CHECK(IsByteEncoding(id));
  const auto encoding = static_cast<ByteEncoding>(id);
  uint8_t& missing = state->bytes[Field::kMissingBytes];
  uint8_t& buffered = state->bytes[Field::kBufferedBytes];
  CHECK_LE(buffered, kMaxHeld);
  if (encoding == kAscii || encoding == kLatin1 || encoding == kHex) {
    CHECK_EQ(missing, 0);
    CHECK_EQ(buffered, 0);
  }
  if (encoding == kUcs2 && buffered % 2 == 1) {
    // A single trailing byte is dropped.
    if (missing > 0) --missing;
    --buffered;
  }
  if (buffered == 0) return engine::String::Empty(isolate);
  const size_t count = buffered;
  missing = 0;
  buffered = 0;
  return MakeString(isolate, reinterpret_cast<const char*>(state->bytes), count, encoding);
}

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

// The state bytes of the script's buffer, copied in and written back.
class StateCopy {
 public:
  explicit StateCopy(engine::Local<engine::Value> buffer) : buffer_(buffer) {
    CHECK_GE(BufferLength(buffer), sizeof(state_.bytes));
    const char* data = BufferData(buffer);
    CHECK_NOT_NULL(data);
    memcpy(state_.bytes, data, sizeof(state_.bytes));
  }
  ~StateCopy() {
    char* data = BufferData(buffer_);
    CHECK_NOT_NULL(data);
    memcpy(data, state_.bytes, sizeof(state_.bytes));
  }
  StateCopy(const StateCopy&) = delete;
  StateCopy& operator=(const StateCopy&) = delete;

  StringDecoderState* state() { return &state_; }

 private:
  engine::Local<engine::Value> buffer_;
  StringDecoderState state_;
};

void Decode(const Info& info) {
  CHECK_ARG(info, 1, IsArrayBufferView);
  StableBytes chunk(info[1]);
  StateCopy state(info[0]);
  engine::Local<engine::String> result;
  if (DecodeChunk(info.GetIsolate(), state.state(), chunk.data(), chunk.length())
          .ToLocal(&result)) {
    info.GetReturnValue().Set(result);
  }
}

void Flush(const Info& info) {
  StateCopy state(info[0]);
  engine::Local<engine::String> result;
  if (FlushDecoder(info.GetIsolate(), state.state()).ToLocal(&result)) {
    info.GetReturnValue().Set(result);
  }
}

// Indexed by encoding id.
const char* const kEncodingNames[kByteEncodingCount] = {
    "ascii", "utf8", "base64", "utf16le", "latin1", "hex", "buffer", "base64url",
};

// The encodings' names, by their number.
void InstallEncodingNames(Environment* env, engine::Local<engine::Object> target) {
  engine::Isolate* isolate = env->isolate();
  engine::Local<engine::Value> names[kByteEncodingCount];
  for (int i = 0; i < kByteEncodingCount; ++i) {
    names[i] = engine::String::NewFromUtf8(isolate, kEncodingNames[i]).ToLocalChecked();
  }
  DefineReadOnlyProperty(env->context(), target, "encodings",
                         engine::Array::New(isolate, names, kByteEncodingCount));
}

const BindingMember kMembers[] = {
    BindingConstant("kIncompleteCharactersStart", StringDecoderState::kIncompleteCharactersStart),
    BindingConstant("kIncompleteCharactersEnd", StringDecoderState::kIncompleteCharactersEnd),
    BindingConstant("kMissingBytes", StringDecoderState::kMissingBytes),
    BindingConstant("kBufferedBytes", StringDecoderState::kBufferedBytes),
    BindingConstant("kEncodingField", StringDecoderState::kEncodingField),
    BindingConstant("kNumFields", StringDecoderState::kNumFields),
    BindingInstall(InstallEncodingNames),
    BindingConstant("kSize", sizeof(StringDecoderState)),
    {"decode", Decode},
    {"flush", Flush},
};

}  // namespace

FESK_BINDING(string_decoder, kMembers);

}  // namespace fesk
