// High-bit scan and masking copy; see ascii.h.
#include "encoding/ascii.h"

#include <cstdint>
#include <cstring>

namespace fesk {

namespace {

// Each mask repeats one byte value, so the machine's byte order doesn't matter.
constexpr uint64_t kHighBits = 0x8080808080808080ull;
constexpr uint64_t kLowBits = 0x7F7F7F7F7F7F7F7Full;

inline uint64_t LoadWord(const char* p) {
  uint64_t word;
  memcpy(&word, p, sizeof(word));
  return word;
}

}  // namespace

bool HasNonAsciiBytes(const char* data, size_t length) {
  size_t i = 0;
  // Four words per step keeps the branch out of the inner work.
  for (; i + 32 <= length; i += 32) {
    // OR keeps a high bit found in any of the words, so one test covers 32 bytes.
    if ((LoadWord(data + i) | LoadWord(data + i + 8) | LoadWord(data + i + 16) |
         LoadWord(data + i + 24)) &
        kHighBits) {
      return true;
    }
  }
  // For length 45, the loop above covers bytes 0 to 31, this one 32 to 39, the last 40 to 44.
  for (; i + 8 <= length; i += 8) {
    if (LoadWord(data + i) & kHighBits) return true;
  }
  for (; i < length; ++i) {
    if (static_cast<unsigned char>(data[i]) & 0x80) return true;
  }
  return false;
}

void AsciiMaskCopy(const char* source, char* destination, size_t length) {
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    // Each word is loaded before its place is written, so masking in place works; 0xC1 becomes
    // 0x41.
    uint64_t word = LoadWord(source + i) & kLowBits;
    memcpy(destination + i, &word, sizeof(word));
  }
  for (; i < length; ++i) destination[i] = static_cast<char>(source[i] & 0x7F);
}

}  // namespace fesk
