// ByteEncoding operations: the one place where bytes become engine strings
// and engine strings become bytes, for every binding that hands text to
// scripts or takes text from them. Four operations on an encoding id:
// encode bytes as a string (or, for kBuffer, a new buffer), write a string
// into a byte range, and the exact and the upper-bound byte size of a value.
//
// Limits are the runtime's own and are checked here: a buffer holds at most
// kMaxBufferLength bytes and a string made here at most kMaxStringLength
// code units. The engine's own string limit (2^30-2 units) is larger, so
// ours is the one that applies; strings that scripts make may still be
// longer, and are written and sized like any other.
//
// Easy to get wrong:
//  - Encoding throws nothing: a failure gives an empty result and an error
//    object in the out-argument, for the caller to throw.
//  - The engine has no one-byte external strings, so one-byte results live
//    in the engine's memory: Latin-1 and ASCII bytes are copied in, and
//    base64, hex and masked ASCII text is encoded straight into memory that
//    the new string takes over. Two-byte results from
//    kExternalStringThreshold units on become external strings that take
//    over the C-heap copy made for them. The engine counts the bytes of
//    external strings towards its heap itself, so nothing is reported to the
//    isolate's external-memory count for them: their release may run during
//    a collection or after the engine is gone, where reporting is unsafe.
//  - The engine's writers take int capacities; capacities beyond INT_MAX are
//    cut to INT_MAX (no engine string needs more, bar a UTF-8 form over 2 GiB,
//    which the engine's own UTF-8 length stops at as well).
//  - Invalid UTF-8 decodes to one U+FFFD per maximal invalid subsequence
//    (the engine layer's decoder), and lone surrogates encode as U+FFFD.
#ifndef FESK_ENCODING_BYTE_ENCODING_H_
#define FESK_ENCODING_BYTE_ENCODING_H_

#include <cstddef>
#include <cstdint>

#include "encoding/encoding_id.h"
#include "engine/engine.h"

namespace fesk {

// The largest buffer, in bytes (also exported to scripts).
constexpr uint64_t kMaxBufferLength = 0x100000000ull;
// The longest string this runtime makes, in UTF-16 code units (also
// exported to scripts). Smaller than the engine's limit.
constexpr size_t kMaxStringLength = 0x1fffffe8;
// Two-byte results of at least this many units become external strings.
constexpr size_t kExternalStringThreshold = 1031913;

// C-heap allocation of max(length, 1) bytes (or 16-bit units) that asks the
// engine to free memory and tries once more when it fails; may still give
// null. An overflowing unit count is an assertion failure.
void* MallocRetry(size_t length);
uint16_t* MallocRetryUnits(size_t count);

// The coded errors of this layer; returned, not thrown.
engine::Local<engine::Object> MakeBufferTooLargeError(engine::Isolate* isolate);
engine::Local<engine::Object> MakeAllocationFailedError(engine::Isolate* isolate);
engine::Local<engine::Object> MakeStringTooLongError(engine::Isolate* isolate);

// `length` bytes as a string in `encoding` (a buffer for kBuffer). Empty on
// failure, with the error in *error.
engine::MaybeLocal<engine::Value> EncodeBytes(engine::Isolate* isolate, const char* data,
                                              size_t length, ByteEncoding encoding,
                                              engine::Local<engine::Value>* error);
// EncodeBytes of a NUL-terminated text.
engine::MaybeLocal<engine::Value> EncodeCString(engine::Isolate* isolate, const char* text,
                                                ByteEncoding encoding,
                                                engine::Local<engine::Value>* error);
// A string of `count` UTF-16 code units.
engine::MaybeLocal<engine::Value> EncodeTwoByte(engine::Isolate* isolate, const uint16_t* units,
                                                size_t count, engine::Local<engine::Value>* error);

// Writes `string` in `encoding` into at most `capacity` bytes and returns the
// bytes written. *chars_written, when given, receives the characters (code
// units) consumed; for base64 and hex, the bytes written. Base64 and hex
// are decoded from the string's own characters, without a copy. Nothing
// here collects once the string is flat.
size_t WriteString(engine::Isolate* isolate, char* destination, size_t capacity,
                   engine::Local<engine::String> string, ByteEncoding encoding,
                   int* chars_written = nullptr);

// The exact bytes WriteString would write with unlimited room. A view in
// kLatin1 or kBuffer is its byte length; anything else is converted to a
// string first (nothing when that throws: the exception stays pending).
engine::Maybe<size_t> EncodedSize(engine::Isolate* isolate, engine::Local<engine::Value> value,
                                  ByteEncoding encoding);
// A quick upper bound of EncodedSize, for reserving memory. An odd-length
// hex string is an assertion failure: callers check it first.
engine::Maybe<size_t> EncodedStorageSize(engine::Isolate* isolate,
                                         engine::Local<engine::Value> value,
                                         ByteEncoding encoding);

}  // namespace fesk

#endif  // FESK_ENCODING_BYTE_ENCODING_H_
