// The byte-level codecs: base64, hex, the ASCII scan and masking copy, and
// the byte swaps. No engine is involved.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/death_test.h"
#include "encoding/ascii.h"
#include "encoding/base64.h"
#include "encoding/byte_swap.h"
#include "encoding/hex.h"

namespace fesk {
namespace {

std::string Encode64(const std::string& bytes, Base64Mode mode) {
  // The buffer has exactly the computed size, so the check on the next line ties the two functions
  // together: the encoder must fill precisely what Base64EncodedSize promised.
  std::string text(Base64EncodedSize(bytes.size(), mode), '\0');
  EXPECT_EQ(Base64Encode(bytes.data(), bytes.size(), &text[0], text.size(), mode), text.size());
  return text;
}

std::string Decode64(const std::string& text, size_t capacity = SIZE_MAX) {
  const size_t expected = Base64DecodedSize(text.data(), text.size());
  // The buffer is sized from the text length alone, then cut to the capacity; the SIZE_MAX default
  // means no cut. "QU JD" has 5 characters, which gives 4 bytes of room for a 3-byte result.
  std::string bytes(std::min(capacity, Base64DecodedSizeFast(text.size())), '\0');
  // The decode runs as the argument of resize, so it still sees the full buffer; the string
  // shrinks to the returned count afterwards.
  bytes.resize(Base64Decode(&bytes[0], bytes.size(), text.data(), text.size(), expected));
  return bytes;
}

TEST(Base64Test, Sizes) {
  // Standard output takes 4 characters for each started group of 3 bytes. The URL form leaves out
  // the padding, so 1 byte takes 2 characters and 4 bytes take 4 + 2 = 6.
  const size_t standard[] = {0, 4, 4, 4, 8};
  const size_t url[] = {0, 2, 3, 4, 6};
  for (size_t n = 0; n < 5; ++n) {
    EXPECT_EQ(Base64EncodedSize(n, Base64Mode::kStandard), standard[n]) << n;
    EXPECT_EQ(Base64EncodedSize(n, Base64Mode::kUrl), url[n]) << n;
  }
  // Estimates from the length only, which may be too high: 5 characters give 4, although a single
  // left-over digit carries 6 bits and can't complete a byte.
  const size_t fast[] = {0, 0, 1, 2, 3, 4, 4, 5, 6};
  for (size_t n = 0; n < 9; ++n) EXPECT_EQ(Base64DecodedSizeFast(n), fast[n]) << n;
  // This one looks at the text: the fast estimate for 4 characters is 3, but the two "=" bring it
  // down to 1.
  EXPECT_EQ(Base64DecodedSize("QQ==", 4), 1u);
  EXPECT_EQ(Base64DecodedSize("QQ=", 3), 1u);
  EXPECT_EQ(Base64DecodedSize("QQ", 2), 1u);
  EXPECT_EQ(Base64DecodedSize("=", 1), 0u);
  EXPECT_EQ(Base64DecodedSize("QUJD", 4), 3u);
}

TEST(Base64Test, EncodesInBothAlphabets) {
  struct Case {
    std::string bytes, standard, url;
  } cases[] = {
      {"", "", ""},
      {"A", "QQ==", "QQ"},
      {"AB", "QUI=", "QUI"},
      {"ABC", "QUJD", "QUJD"},
      {"ABCD", "QUJDRA==", "QUJDRA"},
      {"\xfb\xff", "+/8=", "-_8"},
      {std::string("\x00\x10\x83\x10\x51\x87", 6), "ABCDEFGH", "ABCDEFGH"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Encode64(c.bytes, Base64Mode::kStandard), c.standard);
    EXPECT_EQ(Encode64(c.bytes, Base64Mode::kUrl), c.url);
  }
}

TEST(Base64Test, DecodesTolerantly) {
  struct Case {
    const char* text;
    std::string bytes;
  } cases[] = {
      {"QQ==", "A"},
      {"QQ", "A"},
      {"QUI", "AB"},
      {"Q", ""},
      {"QU JD", "ABC"},                  // whitespace skipped
      {" Q U\nJ\r\nD\t", "ABC"},
      {"Q!U@J#D$", "ABC"},               // foreign characters skipped
      {"QQ==QUJD", "A"},                 // "=" ends decoding for good
      {"QUJD=QUJD", "ABC"},
      {"=QUJD", ""},
      {"QUJD====", "ABC"},
      {"+/8=", "\xfb\xff"},              // either alphabet, even mixed
      {"-_8", "\xfb\xff"},
      {"+_8", "\xfb\xff"},
      {"QUJDRE VGR0g=", "ABCDEFGH"},     // fast path resumes after a slow group
      {"QUJD\nREVG\nR0hJ", "ABCDEFGHI"},
  };
  // Left-over bits that don't fill a byte are dropped: "Q" has 6 bits and gives nothing, "QQ" has
  // 12 and gives one byte.
  for (const Case& c : cases) EXPECT_EQ(Decode64(c.text), c.bytes) << c.text;
}

TEST(Base64Test, CapacityLimitsTheOutputExactly) {
  // Capacities that aren't multiples of 3 cut through a decoded group: at 4 the first group fits
  // whole and only "D" of the second may be written. The spaced text puts the same limit on input
  // whose groups of four are interrupted.
  for (size_t capacity = 0; capacity <= 6; ++capacity) {
    EXPECT_EQ(Decode64("QUJDREVG", capacity), std::string("ABCDEF").substr(0, capacity));
    EXPECT_EQ(Decode64("QU JD RE VG", capacity), std::string("ABCDEF").substr(0, capacity));
  }
}

TEST(Base64Test, UnitsAreReadByTheirLowByte) {
  const uint16_t units[] = {0x0151, 0x0151, '=', '='};  // low bytes "QQ=="
  EXPECT_EQ(Base64DecodedSize(units, 4), 1u);
  char byte = 0;
  // Both Q digits are 16, or 010000; the first 8 of the 12 bits are 01000001, which is 'A'.
  EXPECT_EQ(Base64Decode(&byte, 1, units, 4, 1), 1u);
  EXPECT_EQ(byte, 'A');
  const uint16_t padded[] = {'Q', 'Q', 0x013D, 0x023D};  // "=" in disguise
  EXPECT_EQ(Base64DecodedSize(padded, 4), 1u);
}

TEST(Base64Test, RoundTripsEveryLengthInBothModes) {
  // The fixed seed makes a failing length fail again on the next run.
  std::mt19937 random(7);
  for (size_t length = 0; length < 200; ++length) {
    std::string bytes(length, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    EXPECT_EQ(Decode64(Encode64(bytes, Base64Mode::kStandard)), bytes);
    // Decode64 is not told the mode, since the decoder takes both alphabets and doesn't need
    // padding.
    EXPECT_EQ(Decode64(Encode64(bytes, Base64Mode::kUrl)), bytes);
  }
}

TEST(HexTest, EncodesAndDecodes) {
  char text[6];
  // The length is passed as 3 because the first byte is zero. The 6 characters fill the array with
  // no terminator, so the text is read back by count.
  EXPECT_EQ(HexEncode("\x00\xab\xff", 3, text, sizeof(text)), 6u);
  EXPECT_EQ(std::string(text, 6), "00abff");
  struct Case {
    const char* text;
    size_t capacity;
    std::string bytes;
  } cases[] = {
      {"4142", 10, "AB"},
      {"4a4A", 10, "JJ"},
      {"414", 10, "A"},      // a trailing odd digit is ignored
      {"41zz42", 10, "A"},   // stops at the first bad pair
      {"4z42", 10, ""},
      {"g1", 10, ""},
      {"414243", 2, "AB"},   // capacity
      {"", 10, ""},
  };
  for (const Case& c : cases) {
    std::string bytes(c.capacity, '\0');
    bytes.resize(HexDecode(&bytes[0], c.capacity, c.text, strlen(c.text)));
    EXPECT_EQ(bytes, c.bytes) << c.text;
  }
  const uint16_t units[] = {0x0134, 0x0231};  // low bytes "41"
  char byte = 0;
  EXPECT_EQ(HexDecode(&byte, 1, units, 2), 1u);
  EXPECT_EQ(byte, 'A');
}

TEST(AsciiTest, FindsAndMasksHighBitsAtEveryPosition) {
  // Lengths up to 69 with the high bit at each position reach both whole words and the bytes left
  // over at the end.
  for (size_t length = 0; length < 70; ++length) {
    std::string clean(length, 'a');
    EXPECT_FALSE(HasNonAsciiBytes(clean.data(), length));
    for (size_t at = 0; at < length; ++at) {
      // Offset by one byte so that words are misaligned too.
      std::string bytes = "x" + clean;
      // 0xC1 is 'A' (0x41) with the high bit set, so masking must turn it into 'A' and leave its
      // neighbours as they were.
      bytes[1 + at] = static_cast<char>(0xC1);
      EXPECT_TRUE(HasNonAsciiBytes(bytes.data() + 1, length)) << length << " " << at;
      std::string masked(length + 1, '\0');
      AsciiMaskCopy(bytes.data() + 1, &masked[1], length);
      std::string expected = clean;
      expected[at] = 'A';
      EXPECT_EQ(masked.substr(1), expected);
    }
  }
}

TEST(ByteSwapTest, ReversesEachUnitAtAnyAlignment) {
  std::string bytes = "x0123456789abcdef";
  // Swaps in place, so the text is set anew before each width. The leading "x" must stay
  // untouched, and it shifts the units by one byte.
  SwapBytes16(&bytes[1], 16);
  EXPECT_EQ(bytes, "x1032547698badcfe");
  bytes = "x0123456789abcdef";
  SwapBytes32(&bytes[1], 16);
  EXPECT_EQ(bytes, "x32107654ba98fedc");
  bytes = "x0123456789abcdef";
  SwapBytes64(&bytes[1], 16);
  EXPECT_EQ(bytes, "x76543210fedcba98");
}

using ByteSwapDeathTest = DeathTest;

TEST_F(ByteSwapDeathTest, LengthsNotAMultipleOfTheUnitAreRefused) {
  char bytes[8] = {};
  // Each length is within the array and wrong only for its own unit: 6 is a multiple of 2 but not
  // of 4, and 4 is a multiple of 4 but not of 8. The empty pattern accepts whatever is printed on
  // the way out.
  EXPECT_EXIT(SwapBytes16(bytes, 3), ExitedWithAbortStatus(), "");
  EXPECT_EXIT(SwapBytes32(bytes, 6), ExitedWithAbortStatus(), "");
  EXPECT_EXIT(SwapBytes64(bytes, 4), ExitedWithAbortStatus(), "");
}

}  // namespace
}  // namespace fesk
