// The byte-level side of the ASCII encoding: finding a byte with its high
// bit set, and copying bytes with that bit cleared.
//
// Both work eight bytes at a time through unaligned word loads (memcpy into
// a 64-bit integer, which compiles to a plain load), so they need no
// alignment from their caller. The masking copy's ranges must not overlap
// unless they are the same range.
#ifndef FESK_ENCODING_ASCII_H_
#define FESK_ENCODING_ASCII_H_

#include <cstddef>

namespace fesk {

// Whether any of the `length` bytes has its high bit set.
bool HasNonAsciiBytes(const char* data, size_t length);

// destination[i] = source[i] & 0x7F for every i below `length`.
void AsciiMaskCopy(const char* source, char* destination, size_t length);

}  // namespace fesk

#endif  // FESK_ENCODING_ASCII_H_
