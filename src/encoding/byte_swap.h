// Byte-order swaps in place: the bytes of every 16-, 32- or 64-bit unit
// reversed. A length that is not a multiple of the unit is an assertion
// failure; callers check it first. The data needs no alignment.
#ifndef FESK_ENCODING_BYTE_SWAP_H_
#define FESK_ENCODING_BYTE_SWAP_H_

#include <cstddef>

namespace fesk {

void SwapBytes16(char* data, size_t length);
void SwapBytes32(char* data, size_t length);
void SwapBytes64(char* data, size_t length);

}  // namespace fesk

#endif  // FESK_ENCODING_BYTE_SWAP_H_
