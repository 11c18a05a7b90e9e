// The pattern search behind the index-of methods, against a plain search:
// every method it may switch to (first-unit scan, Horspool, Boyer-Moore),
// forwards and backwards, over bytes and 16-bit units.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "encoding/byte_search.h"

namespace fesk {
namespace {

template <typename Unit>
size_t PlainSearch(const std::vector<Unit>& haystack, const std::vector<Unit>& needle,
                   size_t start, bool forward) {
  const size_t n = haystack.size();
  const size_t m = needle.size();
  if (m > n) return n;
  auto matches = [&](size_t i) {
    return std::equal(needle.begin(), needle.end(), haystack.begin() + i);
  };
  if (forward) {
    for (size_t i = start; i + m <= n; ++i) {
      if (matches(i)) return i;
    }
    return n;
  }
  for (size_t i = std::min(start, n - m) + 1; i-- > 0;) {
    if (matches(i)) return i;
  }
  return n;
}

// Random texts over small alphabets have many partial matches, which is
// what makes the search switch methods; needles are often taken from the
// haystack so that there is something to find.
template <typename Unit>
void CompareWithPlainSearch(const std::vector<Unit>& alphabet, uint32_t seed,
                            size_t max_length = 3000, int rounds = 300) {
  std::mt19937 random(seed);
  const size_t needle_lengths[] = {1, 2, 3, 7, 8, 9, 20, 100, 249, 250, 251, 300};
  for (int round = 0; round < rounds; ++round) {
    const size_t n = 1 + random() % max_length;
    std::vector<Unit> haystack(n);
    for (Unit& unit : haystack) unit = alphabet[random() % alphabet.size()];
    const size_t m = needle_lengths[random() % std::size(needle_lengths)];
    std::vector<Unit> needle(m);
    if (m <= n && random() % 4 != 0) {
      const size_t from = random() % (n - m + 1);
      std::copy(haystack.begin() + from, haystack.begin() + from + m, needle.begin());
      if (random() % 3 == 0) needle[random() % m] = alphabet[random() % alphabet.size()];
    } else {
      for (Unit& unit : needle) unit = alphabet[random() % alphabet.size()];
    }
    const size_t start = random() % (n + 2);
    for (bool forward : {true, false}) {
      ASSERT_EQ(SearchBytes(haystack.data(), n, needle.data(), m, start, forward),
                PlainSearch(haystack, needle, start, forward))
          << "round " << round << " n " << n << " m " << m << " start " << start
          << (forward ? " forward" : " backward");
    }
  }
}

TEST(ByteSearchTest, BytesMatchAPlainSearch) {
  CompareWithPlainSearch<uint8_t>({'a', 'b'}, 1);
  CompareWithPlainSearch<uint8_t>({'a', 'b', 'c', 'd'}, 2);
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  CompareWithPlainSearch<uint8_t>(all, 3);
  // Long texts, where the search gets as far as Boyer-Moore.
  CompareWithPlainSearch<uint8_t>({'a', 'b'}, 6, 200000, 30);
}

TEST(ByteSearchTest, UnitsMatchAPlainSearch) {
  // Units that share a low byte share a bad-character entry.
  CompareWithPlainSearch<uint16_t>({0x0041, 0x0141, 0x4100}, 4);
  CompareWithPlainSearch<uint16_t>({0x0061, 0x0062, 0xD83D, 0xDE00}, 5);
  CompareWithPlainSearch<uint16_t>({0x0061, 0x0161}, 7, 200000, 30);
}

TEST(ByteSearchTest, LongPatternsAndRepetitiveText) {
  // A 300-byte pattern (tables over its last 250 bytes) at the very end of
  // a text of near-matches.
  std::vector<uint8_t> haystack(10000, 'a');
  std::vector<uint8_t> needle(300, 'a');
  needle[0] = 'b';
  std::copy(needle.begin(), needle.end(), haystack.end() - 300);
  EXPECT_EQ(SearchBytes(haystack.data(), haystack.size(), needle.data(), 300, 0, true), 9700u);
  EXPECT_EQ(SearchBytes(haystack.data(), haystack.size(), needle.data(), 300, 9699, true),
            9700u);
  EXPECT_EQ(SearchBytes(haystack.data(), haystack.size(), needle.data(), 300, 9701, true),
            10000u);
  EXPECT_EQ(SearchBytes(haystack.data(), haystack.size(), needle.data(), 300, 20000, false),
            9700u);
  EXPECT_EQ(SearchBytes(haystack.data(), haystack.size(), needle.data(), 300, 9699, false),
            10000u);
  // A needle longer than the haystack finds nothing.
  EXPECT_EQ(SearchBytes(needle.data(), 10, haystack.data(), 11, 0, true), 10u);
}

}  // namespace
}  // namespace fesk
