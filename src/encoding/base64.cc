// Base64 encoding and tolerant decoding; see base64.h.
//
// The encoder turns each 12 bits into two characters with one lookup in a
// table of character pairs, built once per alphabet. The decoder's fast path
// decodes four characters with one test of the high bits of their four
// table entries, and leaves any group that holds a foreign character to the
// group decoder, then goes on from where that one stopped.
#include "encoding/base64.h"

#include <algorithm>
#include <cstring>

#include "core/assert.h"

namespace fesk {

namespace {

constexpr char kStandardAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Entries of bytes outside both alphabets ("=" included) have the high bit.
constexpr uint8_t kInvalid = 0xFF;

struct DecodeTable {
  uint8_t value[256];
  constexpr DecodeTable() : value() {
    for (int i = 0; i < 256; ++i) value[i] = kInvalid;
    for (int i = 0; i < 64; ++i) {
      value[static_cast<uint8_t>(kStandardAlphabet[i])] = static_cast<uint8_t>(i);
      value[static_cast<uint8_t>(kUrlAlphabet[i])] = static_cast<uint8_t>(i);
    }
  }
};
constexpr DecodeTable kDecode;

// Two characters for each 12-bit value, in memory order.
struct PairTable {
  char pairs[4096][2];
  constexpr explicit PairTable(const char* alphabet) : pairs() {
    for (int i = 0; i < 4096; ++i) {
      pairs[i][0] = alphabet[i >> 6];
      pairs[i][1] = alphabet[i & 63];
    }
  }
};
constexpr PairTable kStandardPairs(kStandardAlphabet);
constexpr PairTable kUrlPairs(kUrlAlphabet);

inline uint8_t Low8(char c) { return static_cast<uint8_t>(c); }
inline uint8_t Low8(uint16_t unit) { return static_cast<uint8_t>(unit); }

// Decodes one group of four accepted characters starting at *i, skipping
// foreign ones, and writes up to three bytes at *k. False when decoding must
// stop: an "=", the end of the text, or the capacity reached.
template <typename Unit>
bool DecodeGroupSlow(char* destination, size_t capacity, const Unit* source, size_t length,
                     size_t* i, size_t* k) {
  uint8_t previous = 0;
  for (int position = 0; position < 4; ++position) {
    uint8_t value;
    for (;;) {
      const uint8_t c = Low8(source[*i]);
      value = kDecode.value[c];
      ++*i;
      if (value < 64) break;
      if (c == '=' || *i >= length) return false;
    }
    switch (position) {
      case 1:
        destination[(*k)++] = static_cast<char>((previous << 2) | (value >> 4));
        break;
      case 2:
        destination[(*k)++] = static_cast<char>(((previous & 15) << 4) | (value >> 2));
        break;
      case 3:
        destination[(*k)++] = static_cast<char>(((previous & 3) << 6) | value);
        break;
    }
    if (*i >= length || *k >= capacity) return false;
    previous = value;
  }
  return true;
}

template <typename Unit>
size_t Decode(char* destination, size_t capacity, const Unit* source, size_t length,
              size_t expected) {
  const size_t byte_limit = std::min(capacity, expected) / 3 * 3;
  size_t source_limit = length / 4 * 4;
  size_t i = 0;
  size_t k = 0;
  while (i < source_limit && k < byte_limit) {
    const uint32_t a = kDecode.value[Low8(source[i])];
    const uint32_t b = kDecode.value[Low8(source[i + 1])];
    const uint32_t c = kDecode.value[Low8(source[i + 2])];
    const uint32_t d = kDecode.value[Low8(source[i + 3])];
    if ((a | b | c | d) & 0x80) {
      if (!DecodeGroupSlow(destination, capacity, source, length, &i, &k)) return k;
      source_limit = i + (length - i) / 4 * 4;
      continue;
    }
    const uint32_t bits = (a << 18) | (b << 12) | (c << 6) | d;
    destination[k] = static_cast<char>(bits >> 16);
    destination[k + 1] = static_cast<char>(bits >> 8);
    destination[k + 2] = static_cast<char>(bits);
    i += 4;
    k += 3;
  }
  // Whatever is left fits one group: fewer than four characters, or room
  // (or expected bytes) for fewer than three.
  if (i < length && k < capacity) DecodeGroupSlow(destination, capacity, source, length, &i, &k);
  return k;
}

template <typename Unit>
size_t DecodedSize(const Unit* source, size_t length) {
  if (length < 2) return Base64DecodedSizeFast(length);
  return Base64DecodedSize(length, source[length - 2], source[length - 1]);
}

}  // namespace

size_t Base64EncodedSize(size_t length, Base64Mode mode) {
  if (mode == Base64Mode::kStandard) return (length + 2) / 3 * 4;
  const size_t rest = length % 3;
  return length / 3 * 4 + (rest == 0 ? 0 : rest + 1);
}

size_t Base64Encode(const char* source, size_t length, char* destination, size_t capacity,
                    Base64Mode mode) {
  CHECK(mode == Base64Mode::kStandard || mode == Base64Mode::kUrl);
  const size_t size = Base64EncodedSize(length, mode);
  CHECK_GE(capacity, size);
  const PairTable& table = mode == Base64Mode::kStandard ? kStandardPairs : kUrlPairs;
  const auto* in = reinterpret_cast<const uint8_t*>(source);
  char* out = destination;
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    const uint32_t bits = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    memcpy(out, table.pairs[bits >> 12], 2);
    memcpy(out + 2, table.pairs[bits & 0xFFF], 2);
    out += 4;
  }
  const char* alphabet = mode == Base64Mode::kStandard ? kStandardAlphabet : kUrlAlphabet;
  const size_t rest = length - i;
  if (rest == 1) {
    *out++ = alphabet[in[i] >> 2];
    *out++ = alphabet[(in[i] & 3) << 4];
    if (mode == Base64Mode::kStandard) {
      *out++ = '=';
      *out++ = '=';
    }
  } else if (rest == 2) {
    *out++ = alphabet[in[i] >> 2];
    *out++ = alphabet[((in[i] & 3) << 4) | (in[i + 1] >> 4)];
    *out++ = alphabet[(in[i + 1] & 15) << 2];
    if (mode == Base64Mode::kStandard) *out++ = '=';
  }
  CHECK_EQ(static_cast<size_t>(out - destination), size);
  return size;
}

size_t Base64DecodedSizeFast(size_t length) {
  if (length < 2) return 0;
  return length / 4 * 3 + (length % 4 + 1) / 2;
}

size_t Base64DecodedSize(size_t length, uint16_t before_last, uint16_t last) {
  if (length >= 2 && static_cast<uint8_t>(last) == '=') {
    --length;
    if (static_cast<uint8_t>(before_last) == '=') --length;
  }
  return Base64DecodedSizeFast(length);
}

size_t Base64DecodedSize(const char* source, size_t length) {
  return DecodedSize(reinterpret_cast<const uint8_t*>(source), length);
}

size_t Base64DecodedSize(const uint16_t* source, size_t length) {
  return DecodedSize(source, length);
}

size_t Base64Decode(char* destination, size_t capacity, const char* source, size_t length,
                    size_t expected) {
  return Decode(destination, capacity, source, length, expected);
}

size_t Base64Decode(char* destination, size_t capacity, const uint16_t* source, size_t length,
                    size_t expected) {
  return Decode(destination, capacity, source, length, expected);
}

}  // namespace fesk
