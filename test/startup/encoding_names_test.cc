// Encoding names: every accepted spelling in any letter case, and the near
// misses that must fall back to the caller's default.
#include <gtest/gtest.h>

#include "startup/encoding_names.h"

namespace fesk {
namespace {

// Both tests pass -1 as the caller's default. No row of the first table expects that value, so a
// rejected name cannot pass for a recognised one, and in the second table a name matched by
// mistake shows up as a difference.
const ByteEncoding kNoEncoding = static_cast<ByteEncoding>(-1);

TEST(EncodingNames, SelectTheirEncodingInAnyCase) {
  struct Case {
    const char* name;
    ByteEncoding encoding;
  } cases[] = {
      {"utf8", kUtf8},         {"UTF8", kUtf8},          {"Utf-8", kUtf8},
      {"utf-8", kUtf8},        {"ucs2", kUcs2},          {"UCS2", kUcs2},
      {"ucs-2", kUcs2},        {"utf16le", kUcs2},       {"UTF-16LE", kUcs2},
      {"latin1", kLatin1},     {"Binary", kLatin1},      {"buffer", kBuffer},
      {"base64", kBase64},     {"BASE64", kBase64},      {"base64url", kBase64Url},
      {"Base64URL", kBase64Url}, {"ascii", kAscii},      {"ASCII", kAscii},
      {"hex", kHex},           {"HEX", kHex},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseEncodingName(c.name, kNoEncoding), c.encoding) << c.name;
  }
}

TEST(EncodingNames, NearMissesGiveTheDefault) {
  // The misses include an accepted name with one character too many ("utf88"), one too few
  // ("asci") or a trailing space, the empty string, and a two-byte UTF-8 character.
  for (const char* name : {"", "utf8 ", "utf88", "ucs22", "hexa", "he", "base", "base64u",
                           "utf16", "utf-16", "latin-1", "asci", "x", "\xc3\xa9"}) {
    EXPECT_EQ(ParseEncodingName(name, kNoEncoding), kNoEncoding) << name;
  }
}

}  // namespace
}  // namespace fesk
