// Hexadecimal: two digits per byte. The encoder writes lower-case digits;
// the decoder accepts either case.
//
// Decoding never fails: it stops silently at the first pair that holds a
// non-digit, and a trailing odd digit is ignored. Text may be one-byte
// characters or 16-bit units; a unit is read by its low 8 bits, as in
// base64.h.
#ifndef FESK_ENCODING_HEX_H_
#define FESK_ENCODING_HEX_H_

#include <cstddef>
#include <cstdint>

namespace fesk {

// Writes 2 * length digits and returns that number; a smaller capacity is
// an assertion failure.
size_t HexEncode(const char* source, size_t length, char* destination, size_t capacity);

// Decodes pairs of digits into at most `capacity` bytes; returns the number
// of bytes written.
size_t HexDecode(char* destination, size_t capacity, const char* source, size_t length);
size_t HexDecode(char* destination, size_t capacity, const uint16_t* source, size_t length);

}  // namespace fesk

#endif  // FESK_ENCODING_HEX_H_
