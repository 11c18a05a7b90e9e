// Hex encoding and decoding; see hex.h. The encoder looks each byte's two
// digits up in one table of 256 pairs.
#include "encoding/hex.h"

#include <cstring>

#include "core/assert.h"

namespace fesk {

namespace {

constexpr char kDigits[] = "0123456789abcdef";

struct PairTable {
  char pairs[256][2];
  constexpr PairTable() : pairs() {
    for (int i = 0; i < 256; ++i) {
      pairs[i][0] = kDigits[i >> 4];
      pairs[i][1] = kDigits[i & 15];
    }
  }
};
constexpr PairTable kPairs;

// The value of each digit, -1 for every other byte.
struct DigitTable {
  int8_t value[256];
  constexpr DigitTable() : value() {
    for (int i = 0; i < 256; ++i) value[i] = -1;
    for (int i = 0; i < 10; ++i) value['0' + i] = static_cast<int8_t>(i);
    for (int i = 0; i < 6; ++i) {
      value['a' + i] = static_cast<int8_t>(10 + i);
      value['A' + i] = static_cast<int8_t>(10 + i);
    }
  }
};
constexpr DigitTable kDigitValues;

template <typename Unit>
size_t Decode(char* destination, size_t capacity, const Unit* source, size_t length) {
  size_t i = 0;
  for (; i < capacity && 2 * i + 1 < length; ++i) {
    const int high = kDigitValues.value[static_cast<uint8_t>(source[2 * i])];
    const int low = kDigitValues.value[static_cast<uint8_t>(source[2 * i + 1])];
    if ((high | low) < 0) break;
    destination[i] = static_cast<char>((high << 4) | low);
  }
  return i;
}

}  // namespace

size_t HexEncode(const char* source, size_t length, char* destination, size_t capacity) {
  CHECK_GE(capacity / 2, length);
  const auto* in = reinterpret_cast<const uint8_t*>(source);
  for (size_t i = 0; i < length; ++i) memcpy(destination + 2 * i, kPairs.pairs[in[i]], 2);
  return 2 * length;
}

size_t HexDecode(char* destination, size_t capacity, const char* source, size_t length) {
  return Decode(destination, capacity, source, length);
}

size_t HexDecode(char* destination, size_t capacity, const uint16_t* source, size_t length) {
  return Decode(destination, capacity, source, length);
}

}  // namespace fesk
