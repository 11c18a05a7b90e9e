// ByteEncoding operations; see byte_encoding.h. The codecs themselves are in
// ascii.h, base64.h and hex.h; buffers for kBuffer come from
// buffer_helpers.h.
#include "encoding/byte_encoding.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/assert.h"
#include "core/coded_errors.h"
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

// The engine's write calls take int lengths. A capacity of 3 GiB (3221225472) would turn negative
// in a plain cast, so it is capped at 2147483647, and such a call then writes at most that many
// bytes.
int ClampToInt(size_t value) { return value > INT_MAX ? INT_MAX : static_cast<int>(value); }

// The text of an external two-byte string: C-heap units that the string
// owns from its creation and frees with the C runtime's free.
class ExternalTwoByteText final : public engine::String::ExternalStringResource {
 public:
  // Takes over `data`, which must come from malloc or MallocRetry, since the destructor hands it
  // to free. `length` counts 16-bit units, not bytes.
  ExternalTwoByteText(uint16_t* data, size_t length) : data_(data), length_(length) {}
  ~ExternalTwoByteText() override { free(data_); }
  const uint16_t* data() const override { return data_; }
  size_t length() const override { return length_; }

 private:
  uint16_t* const data_;
  const size_t length_;
};

// The failure path of the encoders here: the error object is stored for the caller and the result
// is empty. Nothing is thrown, so a caller that gets an empty result must throw or pass on *error
// itself.
engine::MaybeLocal<engine::Value> Fail(engine::Local<engine::Value>* error,
                                       engine::Local<engine::Object> value) {
  *error = value;
  return engine::MaybeLocal<engine::Value>();
}

// The engine's copy of Latin-1 bytes.
engine::MaybeLocal<engine::Value> OneByteCopy(engine::Isolate* isolate, const char* data,
                                              size_t length, engine::Local<engine::Value>* error) {
  if (length == 0) return engine::String::Empty(isolate);
  // The limit is checked before the length is narrowed to int for the engine call below.
  if (length > kMaxStringLength) return Fail(error, MakeStringTooLongError(isolate));
  // Catches whatever the engine throws when it cannot make the string, so that the failure is
  // reported once, through *error, and no second exception stays pending.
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
  // The caller must have checked `count` against kMaxStringLength already. Whatever the outcome,
  // `owned` belongs to this function from here on and the caller must not free it.
  engine::TryCatch try_catch(isolate);
  engine::Local<engine::String> string;
  // A short string is copied into the engine's heap and the C-heap block is released at once. Only
  // from kExternalStringThreshold units up does the block itself become the string's text.
  if (count < kExternalStringThreshold) {
    bool made = engine::String::NewFromTwoByte(isolate, owned, engine::NewStringType::kNormal,
                                               static_cast<int>(count))
                    .ToLocal(&string);
    // Freed before the result is looked at, so the success and failure paths both release the
    // block exactly once.
    free(owned);
    if (!made) return Fail(error, MakeStringTooLongError(isolate));
    return string;
  }
  // From here the resource owns the units. On failure it is disposed of, which frees them through
  // its destructor; calling free(owned) as well would free them twice.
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
  // Below the threshold the engine copies straight from the caller's units, which saves the C-heap
  // copy that OwnedTwoByte would free again at once.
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
  // The caller keeps its units and may change or free them after the return, so a long string
  // needs a private copy that can live as long as the string does.
  uint16_t* copy = MallocRetryUnits(count);
  if (copy == nullptr) return Fail(error, MakeAllocationFailedError(isolate));
  memcpy(copy, units, count * sizeof(uint16_t));
  // The copy is handed over here, and OwnedTwoByte frees it on failure too, so there is no cleanup
  // after this call.
  return OwnedTwoByte(isolate, copy, count, error);
}

engine::MaybeLocal<engine::Value> Utf8String(engine::Isolate* isolate, const char* data,
                                             size_t length, engine::Local<engine::Value>* error) {
  // Every 1 to 3 bytes give at least one code unit, so longer input cannot
  // fit the limit.
  if (length > 3 * kMaxStringLength) return Fail(error, MakeStringTooLongError(isolate));
  engine::TryCatch try_catch(isolate);
  engine::Local<engine::String> string;
  // The byte check above is only a coarse bound: 3 * kMaxStringLength bytes of plain ASCII pass it
  // but decode to three times the allowed units. The real length is therefore tested after
  // decoding, and gives the same error as a failed creation.
  if (!engine::String::NewFromUtf8(isolate, data, engine::NewStringType::kNormal,
                                   static_cast<int>(length))
           .ToLocal(&string) ||
      static_cast<size_t>(string->Length()) > kMaxStringLength) {
    return Fail(error, MakeStringTooLongError(isolate));
  }
  return string;
}

// A one-byte string of `length` characters that `encode` writes straight
// into the engine's memory for it.
template <typename Encode>
engine::MaybeLocal<engine::Value> EncodedOneByte(engine::Isolate* isolate, size_t length,
                                                 Encode encode,
                                                 engine::Local<engine::Value>* error) {
  // `length` is the size of the output, not of the input, so for hex and base64 the limit applies
  // to the expanded text.
  if (length > kMaxStringLength) return Fail(error, MakeStringTooLongError(isolate));
  engine::TryCatch try_catch(isolate);
  engine::Local<engine::String> string;
  // The engine takes a plain function and a void pointer, so this lambda captures nothing and gets
  // the encoder through `data`. `encode` is a parameter of this function and stays alive
  // throughout the call that uses its address.
  auto fill = [](uint8_t* chars, size_t count, void* data) {
    (*static_cast<Encode*>(data))(reinterpret_cast<char*>(chars), count);
  };
  if (!engine::String::NewOneByteFilled(isolate, length, fill, &encode).ToLocal(&string)) {
    // Within the length limit only memory can be missing.
    return Fail(error, MakeAllocationFailedError(isolate));
  }
  return string;
}

engine::MaybeLocal<engine::Value> AsciiString(engine::Isolate* isolate, const char* data,
                                              size_t length, engine::Local<engine::Value>* error) {
  // The scan picks the cheaper path: bytes that are all ASCII are the same in Latin-1 and can be
  // copied as they are. Otherwise each byte still gives one character, so the length is passed on
  // unchanged.
  if (!HasNonAsciiBytes(data, length)) return OneByteCopy(isolate, data, length, error);
  return EncodedOneByte(
      isolate, length, [data](char* out, size_t count) { AsciiMaskCopy(data, out, count); },
      error);
}

engine::MaybeLocal<engine::Value> Base64String(engine::Isolate* isolate, const char* data,
                                               size_t length, Base64Mode mode,
                                               engine::Local<engine::Value>* error) {
  // The string is created at its final length before any character is written. The computed size
  // and the encoder must therefore agree exactly for the given mode, as a shorter result would
  // leave characters unset; the CHECK enforces this.
  return EncodedOneByte(
      isolate, Base64EncodedSize(length, mode),
      [=](char* out, size_t count) { CHECK_EQ(Base64Encode(data, length, out, count, mode), count); },
      error);
}

engine::MaybeLocal<engine::Value> HexString(engine::Isolate* isolate, const char* data,
                                            size_t length, engine::Local<engine::Value>* error) {
  // Two digits per byte, so 3 bytes make a string of 6 characters, and input longer than half of
  // kMaxStringLength fails with the string-too-long error.
  return EncodedOneByte(
      isolate, 2 * length,
      [=](char* out, size_t count) { CHECK_EQ(HexEncode(data, length, out, count), count); },
      error);
}

engine::MaybeLocal<engine::Value> Utf16String(engine::Isolate* isolate, const char* data,
                                              size_t length, engine::Local<engine::Value>* error) {
  const size_t count = length / 2;  // an odd last byte is ignored
  // Reached with a single byte: 1 / 2 is 0 units, which gives the empty string. With 5 bytes the
  // count is 2 and the fifth byte is dropped.
  if (count == 0) return engine::String::Empty(isolate);
  if (count > kMaxStringLength) return Fail(error, MakeStringTooLongError(isolate));
  // `data` may start at any address, for example in a view with an odd offset, but 16-bit units
  // may be read through a uint16_t pointer only when it is aligned.
  if (reinterpret_cast<uintptr_t>(data) % alignof(uint16_t) == 0) {
    return TwoByteCopy(isolate, reinterpret_cast<const uint16_t*>(data), count, error);
  }
  // Unaligned bytes are moved to an aligned block with memcpy. That block goes to OwnedTwoByte
  // rather than TwoByteCopy, so a long string keeps it as its text and the bytes are copied only
  // once.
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
  // Without a caught exception there is nothing to hand on, so an allocation error stands in;
  // *error is then set on every failing path.
  return Fail(error, MakeAllocationFailedError(isolate));
}

// Calls `decode(units, length)` with the string's characters where the
// engine keeps them (one-byte or 16-bit units) and returns its result.
template <typename Decode>
size_t DecodeString(engine::Isolate* isolate, engine::Local<engine::String> string,
                    Decode decode) {
  // Carries the decoder in and its result out through ReadFlat's single void pointer. The result
  // starts at 0.
  struct Call {
    Decode* decode;
    size_t result;
  } call = {&decode, 0};
  string->ReadFlat(
      isolate,
      [](const uint8_t* one_byte, const uint16_t* two_byte, size_t length, void* data) {
        auto* c = static_cast<Call*>(data);
        // Exactly one branch runs, chosen by whether the one-byte pointer is null. `decode` must
        // accept both const char* and const uint16_t*, which is why the callers pass lambdas with
        // an auto parameter.
        c->result = one_byte != nullptr
                        ? (*c->decode)(reinterpret_cast<const char*>(one_byte), length)
                        : (*c->decode)(two_byte, length);
      },
      &call);
  return call.result;
}

// Returns the bytes written and sets *chars_written to the units written, half that number. Only
// whole units are written: a capacity of 5 allows 2 units and leaves the fifth byte untouched.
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
  // An empty string must leave here: with no units, max_units - 1 would wrap around and `head`
  // would become -1.
  if (max_units == 0) {
    *chars_written = 0;
    return 0;
  }
  // For 3 units at an odd address with room for 6 bytes, `head` is 2. Those units land in bytes 1
  // to 4 and move down to 0 to 3, and the last goes to bytes 4 and 5. Writing all 3 one byte
  // further on would touch byte 6, past the end.
  const int head = static_cast<int>(max_units - 1);
  CHECK_EQ(string->Write(isolate, reinterpret_cast<uint16_t*>(destination + 1), 0, head,
                         kWriteOptions),
           head);
  // The two ranges overlap in all but one byte, so this has to be memmove.
  memmove(destination, destination + 1, 2 * static_cast<size_t>(head));
  uint16_t last;
  CHECK_EQ(string->Write(isolate, &last, head, 1, kWriteOptions), 1);
  memcpy(destination + 2 * static_cast<size_t>(head), &last, sizeof(last));
  *chars_written = static_cast<int>(max_units);
  return 2 * max_units;
}

}  // namespace

// Returns a block to be released with free, or null when memory is still short after one retry.
// NotifyLowMemory runs between the two attempts to give the process a chance to release memory.
void* MallocRetry(size_t length) {
  // malloc(0) may return null, which callers would take for a failed allocation.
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
  // Keeps the multiplication below from wrapping, which would give a block far smaller than
  // `count` units.
  CHECK_LE(count, SIZE_MAX / sizeof(uint16_t));
  return static_cast<uint16_t*>(MallocRetry(count * sizeof(uint16_t)));
}

// Like the two makers below, this only creates the error object; throwing it, or storing it in
// *error, is left to the caller.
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

// Turns bytes into a string in the given encoding, or into a buffer for kBuffer. On failure the
// result is empty and *error holds the error, not yet thrown.
engine::MaybeLocal<engine::Value> EncodeBytes(engine::Isolate* isolate, const char* data,
                                              size_t length, ByteEncoding encoding,
                                              engine::Local<engine::Value>* error) {
  CHECK(IsByteEncoding(encoding));
  if (length > kMaxBufferLength) return Fail(error, MakeBufferTooLargeError(isolate));
  // Must come before the test for empty input: zero bytes in kBuffer give an empty buffer, while
  // in the other encodings they give the empty string.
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
    // Already handled above; the case is listed so that the switch names every encoding.
    case kBuffer:
      break;
  }
  UNREACHABLE();
}

engine::MaybeLocal<engine::Value> EncodeCString(engine::Isolate* isolate, const char* text,
                                                ByteEncoding encoding,
                                                engine::Local<engine::Value>* error) {
  // The text ends at its first NUL and must not be null, as strlen reads it. Bytes that may
  // contain NULs need EncodeBytes with an explicit length.
  return EncodeBytes(isolate, text, strlen(text), encoding, error);
}

engine::MaybeLocal<engine::Value> EncodeTwoByte(engine::Isolate* isolate, const uint16_t* units,
                                                size_t count,
                                                engine::Local<engine::Value>* error) {
  // A count above kMaxBufferLength gets the buffer error; one that passes here but exceeds
  // kMaxStringLength gets the string error from TwoByteCopy.
  if (count > kMaxBufferLength) return Fail(error, MakeBufferTooLargeError(isolate));
  return TwoByteCopy(isolate, units, count, error);
}

// Returns the number of bytes written to `destination`, with no terminator added. *chars_written
// receives the string's characters consumed for text encodings, but the decoded byte count for
// base64 and hex.
size_t WriteString(engine::Isolate* isolate, char* destination, size_t capacity,
                   engine::Local<engine::String> string, ByteEncoding encoding,
                   int* chars_written) {
  CHECK(IsByteEncoding(encoding));
  int local_chars = 0;
  // The pointer is optional; pointing it at a local lets the branches below store through it
  // without a null test.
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
      // Here the two counts can differ: a euro sign is one character but three bytes. kBuffer
      // names no text encoding of its own, so a string is written as UTF-8.
      return static_cast<size_t>(string->WriteUtf8(isolate, destination, ClampToInt(capacity),
                                                   chars_written, kWriteOptions));
    case kUcs2:
      return WriteUtf16(isolate, destination, capacity, string, chars_written);
    case kBase64:
    case kBase64Url: {
      const size_t written = DecodeString(isolate, string, [&](const auto* units, size_t length) {
        return Base64Decode(destination, capacity, units, length,
                            Base64DecodedSize(units, length));
      });
      *chars_written = ClampToInt(written);
      // Only the count reported through the int pointer is clamped; the returned size is exact.
      return written;
    }
    case kHex: {
      const size_t written = DecodeString(isolate, string, [&](const auto* units, size_t length) {
        return HexDecode(destination, capacity, units, length);
      });
      *chars_written = ClampToInt(written);
      return written;
    }
  }
  UNREACHABLE();
}

namespace {

// A view's byte length in kLatin1 and kBuffer; otherwise `size(string,
// length)` of the value's string form.
template <typename Size>
engine::Maybe<size_t> SizeOfValue(engine::Isolate* isolate, engine::Local<engine::Value> value,
                                  ByteEncoding encoding, Size size) {
  CHECK(IsByteEncoding(encoding));
  // A view's length stands for its size only in these two encodings. In the others a view goes
  // through ToString like any other value.
  if (value->IsArrayBufferView() && (encoding == kLatin1 || encoding == kBuffer)) {
    return engine::Just(BufferLength(value));
  }
  engine::HandleScope scope(isolate);
  engine::Local<engine::String> string;
  // The conversion can run script and throw. Nothing then means that an exception is pending,
  // which the caller must let through.
  if (!value->ToString(isolate->GetCurrentContext()).ToLocal(&string)) {
    return engine::Nothing<size_t>();
  }
  return engine::Just(size(string, static_cast<size_t>(string->Length())));
}

}  // namespace

// The size that the value's text takes in this encoding, worked out from its characters where the
// length alone does not tell. It costs a pass over the string for UTF-8 and base64;
// EncodedStorageSize avoids that pass.
engine::Maybe<size_t> EncodedSize(engine::Isolate* isolate, engine::Local<engine::Value> value,
                                  ByteEncoding encoding) {
  return SizeOfValue(isolate, value, encoding,
                     [&](engine::Local<engine::String> string, size_t length) -> size_t {
                       switch (encoding) {
                         case kUtf8:
                         case kBuffer:
                           return static_cast<size_t>(string->Utf8Length(isolate));
                         case kBase64:
                         case kBase64Url:
                           return DecodeString(isolate, string,
                                               [](const auto* units, size_t count) {
                                                 return Base64DecodedSize(units, count);
                                               });
                         case kUcs2:
                           return 2 * length;
                         case kHex:
                           // Two digits make one byte and a digit left over counts for nothing: a
                           // length of 5 gives 2.
                           return length / 2;
                         case kAscii:
                         case kLatin1:
                           return length;
                       }
                       UNREACHABLE();
                     });
}

// Room enough for the value, computed from the string's length without reading its characters. It
// may exceed EncodedSize, so use it to reserve memory and take the real size from what WriteString
// returns.
engine::Maybe<size_t> EncodedStorageSize(engine::Isolate* isolate,
                                         engine::Local<engine::Value> value,
                                         ByteEncoding encoding) {
  return SizeOfValue(isolate, value, encoding, [&](engine::Local<engine::String>, size_t length) {
    switch (encoding) {
      case kUtf8:
      case kBuffer:
        // A 16-bit unit needs at most 3 bytes in UTF-8, and a surrogate pair needs 4 for its two
        // units. An accented e and a euro sign reserve 6 bytes and use 5.
        return 3 * length;
      case kBase64:
      case kBase64Url:
        return Base64DecodedSizeFast(length);
      case kUcs2:
        return 2 * length;
      case kHex:
        // A precondition, unlike in EncodedSize, which rounds down: callers must turn away hex
        // strings of odd length before asking for storage, as the CHECK does not return an error.
        CHECK_EQ(length % 2, 0u);
        return length / 2;
      case kAscii:
      case kLatin1:
        return length;
    }
    UNREACHABLE();
  });
}

}  // namespace fesk
