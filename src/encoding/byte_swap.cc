// Byte-order swaps; see byte_swap.h. Units are moved through memcpy so that
// misaligned data is read correctly; the compiler turns each loop into
// vector shuffles where the processor has them.
#include "encoding/byte_swap.h"

#include <cstdint>
#include <cstring>

#include "core/assert.h"

namespace fesk {

namespace {

inline uint16_t Swap(uint16_t v) { return __builtin_bswap16(v); }
inline uint32_t Swap(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t Swap(uint64_t v) { return __builtin_bswap64(v); }

template <typename Unit>
void SwapUnits(char* data, size_t length) {
  CHECK_EQ(length % sizeof(Unit), 0u);
  for (size_t i = 0; i < length; i += sizeof(Unit)) {
    Unit unit;
    memcpy(&unit, data + i, sizeof(Unit));
    unit = Swap(unit);
    memcpy(data + i, &unit, sizeof(Unit));
  }
}

}  // namespace

void SwapBytes16(char* data, size_t length) { SwapUnits<uint16_t>(data, length); }
void SwapBytes32(char* data, size_t length) { SwapUnits<uint32_t>(data, length); }
void SwapBytes64(char* data, size_t length) { SwapUnits<uint64_t>(data, length); }

}  // namespace fesk
