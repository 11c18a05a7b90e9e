// Hex encoding and decoding; see hex.h. The encoder looks each byte's two
// digits up in one table of 256 pairs.
#include "encoding/hex.h"

#include <algorithm>
#include <cstring>

#include "core/assert.h"

namespace fesk {

namespace {

// Converts between bytes and hex digits through two tables built at compile time, one for each
// direction. Encoding copies a ready pair per byte; decoding looks up two digits and joins them,
// one template serving both 8-bit and 16-bit text.
constexpr char kDigits[] = "0123456789abcdef";

struct PairTable {
  char pairs[256][2];
  constexpr PairTable() : pairs() {
    for (int i = 0; i < 256; ++i) {
      // Byte 0xA7 gives 10 from its high four bits and 7 from its low four, hence "a7".
      pairs[i][0] = kDigits[i >> 4];
      pairs[i][1] = kDigits[i & 15];
    }
  }
};
constexpr PairTable kPairs;

// The value of each digit, 0xFF for every other byte.
struct DigitTable {
  uint8_t value[256];
  constexpr DigitTable() : value() {
    for (int i = 0; i < 256; ++i) value[i] = 0xFF;
    for (int i = 0; i < 10; ++i) value['0' + i] = static_cast<uint8_t>(i);
    for (int i = 0; i < 6; ++i) {
      value['a' + i] = static_cast<uint8_t>(10 + i);
      value['A' + i] = static_cast<uint8_t>(10 + i);
    }
  }
};
constexpr DigitTable kDigitValues;

template <typename Unit>
size_t Decode(char* destination, size_t capacity, const Unit* source, size_t length) {
  // Halving drops an odd last digit: 7 digits make at most 3 bytes.
  const size_t pairs = std::min(capacity, length / 2);
  for (size_t i = 0; i < pairs; ++i) {
    const unsigned high = kDigitValues.value[static_cast<uint8_t>(source[2 * i])];
    const unsigned low = kDigitValues.value[static_cast<uint8_t>(source[2 * i + 1])];
    // Digit values fit in four bits, so their OR exceeds 15 only if one is 0xFF; i counts the
    // bytes already written.
    if ((high | low) > 15) return i;
    destination[i] = static_cast<char>((high << 4) | low);
  }
  return pairs;
}

}  // namespace

size_t HexEncode(const char* source, size_t length, char* destination, size_t capacity) {
  // Halving the capacity avoids the overflow that doubling a huge length could cause.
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
