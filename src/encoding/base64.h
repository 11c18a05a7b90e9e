// Base64: encoding in the standard alphabet (with "=" padding) and in the
// URL- and file-name-safe one (without), and one tolerant decoder for both.
//
// The decoder accepts either alphabet in the same text, skips characters
// outside them, and stops for good at the first "=" wherever it stands; it
// never fails, malformed text only yields fewer bytes. A group the text ends
// inside still gives the bytes of its complete character pairs. Text may be
// one-byte characters or 16-bit units; a unit selects the table entry by its
// low 8 bits, so U+0141 reads as "A" (the buffer binding passes engine
// strings' units unchanged).
//
// Easy to get wrong: the decoder's output is bounded by both the caller's
// capacity and the expected size, and the fast path only ever writes whole
// three-byte groups below that bound; the group decoder that handles
// foreign characters checks the capacity before every byte it writes.
#ifndef FESK_ENCODING_BASE64_H_
#define FESK_ENCODING_BASE64_H_

#include <cstddef>
#include <cstdint>

namespace fesk {

enum class Base64Mode : int { kStandard = 0, kUrl = 1 };

// Characters Base64Encode writes for `length` bytes.
size_t Base64EncodedSize(size_t length, Base64Mode mode);

// Writes Base64EncodedSize(length, mode) characters and returns that number.
// A smaller capacity is an assertion failure.
size_t Base64Encode(const char* source, size_t length, char* destination, size_t capacity,
                    Base64Mode mode);

// An upper bound of the bytes `length` characters of base64 text decode to.
size_t Base64DecodedSizeFast(size_t length);

// The exact size of well-formed text of `length` characters whose last two
// are `last` and `before_last` (either may be anything when the text is
// shorter): trailing "=" padding is not counted.
size_t Base64DecodedSize(size_t length, uint16_t before_last, uint16_t last);
size_t Base64DecodedSize(const char* source, size_t length);
size_t Base64DecodedSize(const uint16_t* source, size_t length);

// Decodes at most min(capacity, expected) bytes (see the heading); returns
// the number written. `expected` is normally Base64DecodedSize of the text.
size_t Base64Decode(char* destination, size_t capacity, const char* source, size_t length,
                    size_t expected);
size_t Base64Decode(char* destination, size_t capacity, const uint16_t* source, size_t length,
                    size_t expected);

}  // namespace fesk

#endif  // FESK_ENCODING_BASE64_H_
