// ByteEncoding operations; see byte_encoding.h. The codecs themselves are in
// ascii.h, base64.h and hex.h; buffers for kBuffer come from
// buffer_helpers.h.
#include "encoding/byte_encoding.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/assert.h"
#include "core/coded_errors.h"
#include "core/inline_buffer.h"
#include "core/process_utils.h"
#include "encoding/ascii.h"
#include "encoding/base64.h"
#include "encoding/buffer_helpers.h"
#include "encoding/hex.h"

namespace fesk {

namespace {

// Many writes expected, no NUL terminator, lone surrogates replaced.
constexpr int kWriteOptions = engine::String::HINT_MANY_WRITES_EXPECTED |
                              engine::String::NO_NULL_TERMINATION |
                              engine::String::REPLACE_INVALID_UTF8;

int ClampToInt(size_t value) { return value > INT_MAX ? INT_MAX : static_cast<int>(value); }

struct FreeDeleter {
  void operator()(void* block) const { free(block); }
};

// Room for an encoder's output: inline when small, else from MallocRetry.
class Scratch {
 public:
  Scratch() = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  // False when the memory cannot be had.
  bool Allocate(size_t length) {
    if (length <= sizeof(inline_)) {
      data_ = inline_;
      return true;
    }
    heap_.reset(static_cast<char*>(MallocRetry(length)));
    data_ = heap_.get();
    return data_ != nullptr;
  }
  char* data() const { return data_; }

 private:
  char inline_[1024];
  char* data_ = nullptr;
  std::unique_ptr<char, FreeDeleter> heap_;
};

// The text of an external two-byte string: C-heap units that the string
// owns from its creation and frees with the C runtime's free.
class ExternalTwoByteText final : public engine::String::ExternalStringResource {
 public:
  ExternalTwoByteText(uint16_t* data, size_t length) : data_(data), length_(length) {}
  ~ExternalTwoByteText() override { free(data_); }
  const uint16_t* data() const override { return data_; }
  size_t length() const override { return length_; }

 private:
  uint16_t* const data_;
  const size_t length_;
};

engine::MaybeLocal<engine::Value> Fail(engine::Local<engine::Value>* error,
                                       engine::Local<engine::Object> value) {
  *error = value;
  return engine::MaybeLocal<engine::Value>();
}

// The engine's copy of Latin-1 bytes.
engine::MaybeLocal<engine::Value> OneByteCopy(engine::Isolate* isolate, const char* data,
                                              size_t length, engine::Local<engine::Value>* error) {
  if (length == 0) return engine::String::Empty(isolate);
  if (length > kMaxStringLength) return Fail(error, MakeStringTooLongError(isolate));
  engine::TryCatch try_catch(isolate);
  engine::Local<engine::String> string;
  if (!engine::String::NewFromOneByte(isolate, reinterpret_cast<const uint8_t*>(data),
                                      engine::NewStringType::kNormal, static_cast<int>(length))
           .ToLocal(&string)) {
    return Fail(error, MakeStringTooLongError(isolate));
  }
  return string;
}

// A string over C-heap units that it takes over (freed here on failure).
engine::MaybeLocal<engine::Value> OwnedTwoByte(engine::Isolate* isolate, uint16_t* owned,
                                               size_t count,
                                               engine::Local<engine::Value>* error) {
  engine::TryCatch try_catch(isolate);
  engine::Local<engine::String> string;
  if (count < kExternalStringThreshold) {
    bool made = engine::String::NewFromTwoByte(isolate, owned, engine::NewStringType::kNormal,
                                               static_cast<int>(count))
                    .ToLocal(&string);
    free(owned);
    if (!made) return Fail(error, MakeStringTooLongError(isolate));
    return string;
  }
  auto* text = new ExternalTwoByteText(owned, count);
  if (!engine::String::NewExternalTwoByte(isolate, text).ToLocal(&string)) {
    text->Dispose();
    return Fail(error, MakeStringTooLongError(isolate));
  }
  return string;
}

// A string of the caller's units: copied by the engine when short, else
// through a C-heap copy that the external string owns.
engine::MaybeLocal<engine::Value> TwoByteCopy(engine::Isolate* isolate, const uint16_t* units,
                                              size_t count, engine::Local<engine::Value>* error) {
  if (count == 0) return engine::String::Empty(isolate);
  if (count > kMaxStringLength) return Fail(error, MakeStringTooLongError(isolate));
  if (count < kExternalStringThreshold) {
    engine::TryCatch try_catch(isolate);
    engine::Local<engine::String> string;
    if (!engine::String::NewFromTwoByte(isolate, units, engine::NewStringType::kNormal,
                                        static_cast<int>(count))
             .ToLocal(&string)) {
      return Fail(error, MakeStringTooLongError(isolate));
    }
    return string;
  }
  uint16_t* copy = MallocRetryUnits(count);
  if (copy == nullptr) return Fail(error, MakeAllocationFailedError(isolate));
  memcpy(copy, units, count * sizeof(uint16_t));
  return OwnedTwoByte(isolate, copy, count, error);
}

engine::MaybeLocal<engine::Value> Utf8String(engine::Isolate* isolate, const char* data,
                                             size_t length, engine::Local<engine::Value>* error) {
  // Every 1 to 3 bytes give at least one code unit, so longer input cannot
  // fit the limit.
  if (length > 3 * kMaxStringLength) return Fail(error, MakeStringTooLongError(isolate));
  engine::TryCatch try_catch(isolate);
  engine::Local<engine::String> string;
  if (!engine::String::NewFromUtf8(isolate, data, engine::NewStringType::kNormal,
                                   static_cast<int>(length))
           .ToLocal(&string) ||
      static_cast<size_t>(string->Length()) > kMaxStringLength) {
    return Fail(error, MakeStringTooLongError(isolate));
  }
  return string;
}

engine::MaybeLocal<engine::Value> AsciiString(engine::Isolate* isolate, const char* data,
                                              size_t length, engine::Local<engine::Value>* error) {
  if (!HasNonAsciiBytes(data, length)) return OneByteCopy(isolate, data, length, error);
  if (length > kMaxStringLength) return Fail(error, MakeStringTooLongError(isolate));
  Scratch masked;
  if (!masked.Allocate(length)) return Fail(error, MakeAllocationFailedError(isolate));
  AsciiMaskCopy(data, masked.data(), length);
  return OneByteCopy(isolate, masked.data(), length, error);
}

engine::MaybeLocal<engine::Value> Base64String(engine::Isolate* isolate, const char* data,
                                               size_t length, Base64Mode mode,
                                               engine::Local<engine::Value>* error) {
  const size_t size = Base64EncodedSize(length, mode);
  if (size > kMaxStringLength) return Fail(error, MakeStringTooLongError(isolate));
  Scratch text;
  if (!text.Allocate(size)) return Fail(error, MakeAllocationFailedError(isolate));
  CHECK_EQ(Base64Encode(data, length, text.data(), size, mode), size);
  return OneByteCopy(isolate, text.data(), size, error);
}

engine::MaybeLocal<engine::Value> HexString(engine::Isolate* isolate, const char* data,
                                            size_t length, engine::Local<engine::Value>* error) {
  const size_t size = 2 * length;
  if (size > kMaxStringLength) return Fail(error, MakeStringTooLongError(isolate));
  Scratch text;
  if (!text.Allocate(size)) return Fail(error, MakeAllocationFailedError(isolate));
  CHECK_EQ(HexEncode(data, length, text.data(), size), size);
  return OneByteCopy(isolate, text.data(), size, error);
}

engine::MaybeLocal<engine::Value> Utf16String(engine::Isolate* isolate, const char* data,
                                              size_t length, engine::Local<engine::Value>* error) {
  const size_t count = length / 2;  // an odd last byte is ignored
  if (count == 0) return engine::String::Empty(isolate);
  if (count > kMaxStringLength) return Fail(error, MakeStringTooLongError(isolate));
  if (reinterpret_cast<uintptr_t>(data) % alignof(uint16_t) == 0) {
    return TwoByteCopy(isolate, reinterpret_cast<const uint16_t*>(data), count, error);
  }
  uint16_t* aligned = MallocRetryUnits(count);
  if (aligned == nullptr) return Fail(error, MakeAllocationFailedError(isolate));
  memcpy(aligned, data, count * sizeof(uint16_t));
  return OwnedTwoByte(isolate, aligned, count, error);
}

engine::MaybeLocal<engine::Value> BufferCopy(engine::Isolate* isolate, const char* data,
                                             size_t length, engine::Local<engine::Value>* error) {
  // The copy throws its own errors (no environment, no memory); they are
  // handed on through *error like every other failure here.
  engine::TryCatch try_catch(isolate);
  engine::Local<engine::Uint8Array> buffer;
  if (BufferCopyForIsolate(isolate, data, length).ToLocal(&buffer)) return buffer;
  if (try_catch.HasCaught() && !try_catch.Exception().IsEmpty()) {
    *error = try_catch.Exception();
    return engine::MaybeLocal<engine::Value>();
  }
  return Fail(error, MakeAllocationFailedError(isolate));
}

// The text of `string` as one-byte characters or 16-bit units, whichever
// the engine keeps it in, for the base64 and hex decoders; at most `limit`
// of them.
class StringUnits {
 public:
  StringUnits(engine::Isolate* isolate, engine::Local<engine::String> string, size_t limit) {
    const size_t length = std::min(static_cast<size_t>(string->Length()), limit);
    one_byte_ = string->IsOneByte();
    if (one_byte_) {
      bytes_.Resize(length);
      string->WriteOneByte(isolate, reinterpret_cast<uint8_t*>(bytes_.out()), 0,
                           static_cast<int>(length), kWriteOptions);
    } else {
      units_.Resize(length);
      string->Write(isolate, units_.out(), 0, static_cast<int>(length), kWriteOptions);
    }
    length_ = length;
  }

  size_t Base64DecodedSize() const {
    return one_byte_ ? fesk::Base64DecodedSize(bytes_.out(), length_)
                     : fesk::Base64DecodedSize(units_.out(), length_);
  }
  size_t Base64Decode(char* destination, size_t capacity, size_t expected) const {
    return one_byte_ ? fesk::Base64Decode(destination, capacity, bytes_.out(), length_, expected)
                     : fesk::Base64Decode(destination, capacity, units_.out(), length_, expected);
  }
  size_t HexDecode(char* destination, size_t capacity) const {
    return one_byte_ ? fesk::HexDecode(destination, capacity, bytes_.out(), length_)
                     : fesk::HexDecode(destination, capacity, units_.out(), length_);
  }

 private:
  bool one_byte_;
  size_t length_;
  InlineBuffer<char, kInlineTextLength> bytes_;
  InlineBuffer<uint16_t, 1> units_;
};

size_t WriteUtf16(engine::Isolate* isolate, char* destination, size_t capacity,
                  engine::Local<engine::String> string, int* chars_written) {
  size_t max_units = std::min<size_t>(capacity / 2, INT_MAX);
  if (max_units == 0) {
    *chars_written = 0;
    return 0;
  }
  if (reinterpret_cast<uintptr_t>(destination) % alignof(uint16_t) == 0) {
    const int written = string->Write(isolate, reinterpret_cast<uint16_t*>(destination), 0,
                                      static_cast<int>(max_units), kWriteOptions);
    *chars_written = written;
    return 2 * static_cast<size_t>(written);
  }
  // The engine writes units at even addresses only: all but the last unit
  // go one byte further on and are moved down, the last through a temporary.
  max_units = std::min(max_units, static_cast<size_t>(string->Length()));
  if (max_units == 0) {
    *chars_written = 0;
    return 0;
  }
  const int head = static_cast<int>(max_units - 1);
  CHECK_EQ(string->Write(isolate, reinterpret_cast<uint16_t*>(destination + 1), 0, head,
                         kWriteOptions),
           head);
  memmove(destination, destination + 1, 2 * static_cast<size_t>(head));
  uint16_t last;
  CHECK_EQ(string->Write(isolate, &last, head, 1, kWriteOptions), 1);
  memcpy(destination + 2 * static_cast<size_t>(head), &last, sizeof(last));
  *chars_written = static_cast<int>(max_units);
  return 2 * max_units;
}

// The last two code units of a string of at least two.
void TailUnits(engine::Isolate* isolate, engine::Local<engine::String> string, uint16_t tail[2]) {
  string->Write(isolate, tail, string->Length() - 2, 2, kWriteOptions);
}

}  // namespace

void* MallocRetry(size_t length) {
  if (length == 0) length = 1;
  void* block = malloc(length);
  if (block == nullptr) {
    NotifyLowMemory();
    block = malloc(length);
  }
  return block;
}

uint16_t* MallocRetryUnits(size_t count) {
  if (count == 0) count = 1;
  CHECK_LE(count, SIZE_MAX / sizeof(uint16_t));
  return static_cast<uint16_t*>(MallocRetry(count * sizeof(uint16_t)));
}

engine::Local<engine::Object> MakeBufferTooLargeError(engine::Isolate* isolate) {
  return MakeCodedError(isolate, ErrorCode::kBufferTooLarge,
                        "Cannot create a buffer larger than 0x%llx bytes", kMaxBufferLength);
}

engine::Local<engine::Object> MakeAllocationFailedError(engine::Isolate* isolate) {
  return MakeCodedError(isolate, ErrorCode::kMemoryAllocationFailed, "Failed to allocate memory");
}

engine::Local<engine::Object> MakeStringTooLongError(engine::Isolate* isolate) {
  return MakeCodedError(isolate, ErrorCode::kStringTooLong,
                        "Cannot create a string longer than 0x%x characters", kMaxStringLength);
}

engine::MaybeLocal<engine::Value> EncodeBytes(engine::Isolate* isolate, const char* data,
                                              size_t length, ByteEncoding encoding,
                                              engine::Local<engine::Value>* error) {
  CHECK(IsByteEncoding(encoding));
  if (length > kMaxBufferLength) return Fail(error, MakeBufferTooLargeError(isolate));
  if (encoding == kBuffer) return BufferCopy(isolate, data, length, error);
  if (length == 0) return engine::String::Empty(isolate);
  switch (encoding) {
    case kAscii:
      return AsciiString(isolate, data, length, error);
    case kLatin1:
      return OneByteCopy(isolate, data, length, error);
    case kUtf8:
      return Utf8String(isolate, data, length, error);
    case kBase64:
      return Base64String(isolate, data, length, Base64Mode::kStandard, error);
    case kBase64Url:
      return Base64String(isolate, data, length, Base64Mode::kUrl, error);
    case kHex:
      return HexString(isolate, data, length, error);
    case kUcs2:
      return Utf16String(isolate, data, length, error);
    case kBuffer:
      break;
  }
  UNREACHABLE();
}

engine::MaybeLocal<engine::Value> EncodeCString(engine::Isolate* isolate, const char* text,
                                                ByteEncoding encoding,
                                                engine::Local<engine::Value>* error) {
  return EncodeBytes(isolate, text, strlen(text), encoding, error);
}

engine::MaybeLocal<engine::Value> EncodeTwoByte(engine::Isolate* isolate, const uint16_t* units,
                                                size_t count,
                                                engine::Local<engine::Value>* error) {
  if (count > kMaxBufferLength) return Fail(error, MakeBufferTooLargeError(isolate));
  return TwoByteCopy(isolate, units, count, error);
}

size_t WriteString(engine::Isolate* isolate, char* destination, size_t capacity,
                   engine::Local<engine::String> string, ByteEncoding encoding,
                   int* chars_written) {
  CHECK(IsByteEncoding(encoding));
  int local_chars = 0;
  if (chars_written == nullptr) chars_written = &local_chars;
  switch (encoding) {
    case kAscii:
    case kLatin1: {
      const int written = string->WriteOneByte(isolate, reinterpret_cast<uint8_t*>(destination),
                                               0, ClampToInt(capacity), kWriteOptions);
      *chars_written = written;
      return static_cast<size_t>(written);
    }
    case kUtf8:
    case kBuffer:
      return static_cast<size_t>(string->WriteUtf8(isolate, destination, ClampToInt(capacity),
                                                   chars_written, kWriteOptions));
    case kUcs2:
      return WriteUtf16(isolate, destination, capacity, string, chars_written);
    case kBase64:
    case kBase64Url: {
      StringUnits text(isolate, string, SIZE_MAX);
      const size_t written = text.Base64Decode(destination, capacity, text.Base64DecodedSize());
      *chars_written = ClampToInt(written);
      return written;
    }
    case kHex: {
      // Decoding stops at the capacity: only the digits that can fill it are read.
      const size_t digits = capacity > SIZE_MAX / 2 ? SIZE_MAX : 2 * capacity;
      StringUnits text(isolate, string, digits);
      const size_t written = text.HexDecode(destination, capacity);
      *chars_written = ClampToInt(written);
      return written;
    }
  }
  UNREACHABLE();
}

engine::Maybe<size_t> EncodedSize(engine::Isolate* isolate, engine::Local<engine::Value> value,
                                  ByteEncoding encoding) {
  CHECK(IsByteEncoding(encoding));
  if (value->IsArrayBufferView() && (encoding == kLatin1 || encoding == kBuffer)) {
    return engine::Just(BufferLength(value));
  }
  engine::HandleScope scope(isolate);
  engine::Local<engine::String> string;
  if (!value->ToString(isolate->GetCurrentContext()).ToLocal(&string)) {
    return engine::Nothing<size_t>();
  }
  const size_t length = static_cast<size_t>(string->Length());
  switch (encoding) {
    case kUtf8:
    case kBuffer:
      return engine::Just(static_cast<size_t>(string->Utf8Length(isolate)));
    case kBase64:
    case kBase64Url: {
      if (length < 2) return engine::Just(Base64DecodedSizeFast(length));
      uint16_t tail[2];
      TailUnits(isolate, string, tail);
      return engine::Just(Base64DecodedSize(length, tail[0], tail[1]));
    }
    case kUcs2:
      return engine::Just(2 * length);
    case kHex:
      return engine::Just(length / 2);
    case kAscii:
    case kLatin1:
      return engine::Just(length);
  }
  UNREACHABLE();
}

engine::Maybe<size_t> EncodedStorageSize(engine::Isolate* isolate,
                                         engine::Local<engine::Value> value,
                                         ByteEncoding encoding) {
  CHECK(IsByteEncoding(encoding));
  if (value->IsArrayBufferView() && (encoding == kLatin1 || encoding == kBuffer)) {
    return engine::Just(BufferLength(value));
  }
  engine::HandleScope scope(isolate);
  engine::Local<engine::String> string;
  if (!value->ToString(isolate->GetCurrentContext()).ToLocal(&string)) {
    return engine::Nothing<size_t>();
  }
  const size_t length = static_cast<size_t>(string->Length());
  switch (encoding) {
    case kUtf8:
    case kBuffer:
      return engine::Just(3 * length);
    case kBase64:
    case kBase64Url:
      return engine::Just(Base64DecodedSizeFast(length));
    case kUcs2:
      return engine::Just(2 * length);
    case kHex:
      CHECK_EQ(length % 2, 0u);
      return engine::Just(length / 2);
    case kAscii:
    case kLatin1:
      return engine::Just(length);
  }
  UNREACHABLE();
}

}  // namespace fesk
