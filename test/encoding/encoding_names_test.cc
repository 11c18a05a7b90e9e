// Encoding names: every accepted spelling in any letter case, and the near
// misses that must fall back to the caller's default.
#include <gtest/gtest.h>

#include "encoding/encoding_names.h"
#include "engine/engine_test.h"

namespace fesk {
namespace {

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
  for (const char* name : {"", "utf8 ", "utf88", "ucs22", "hexa", "he", "base", "base64u",
                           "utf16", "utf-16", "latin-1", "asci", "x", "\xc3\xa9"}) {
    EXPECT_EQ(ParseEncodingName(name, kNoEncoding), kNoEncoding) << name;
  }
}

// The entry points for native callers: size, write and back to a value agree
// for each encoding, and a value that cannot become text has no size.
TEST_F(EngineTest, EncodingEntryPointsRoundTrip) {
  struct Case {
    ByteEncoding encoding;
    const char* text;
    long bytes;
  } cases[] = {
      {kUtf8, "h\xc3\xa9llo", 6}, {kHex, "00ff10", 3}, {kBase64, "aGk=", 2},
      {kLatin1, "abc", 3},        {kAscii, "abc", 3},
  };
  for (const Case& c : cases) {
    engine::Local<engine::String> text = Str(c.text);
    EXPECT_EQ(EncodedByteSize(isolate(), text, c.encoding), c.bytes) << c.text;
    char buffer[16];
    size_t written = WriteEncodedBytes(isolate(), buffer, sizeof(buffer), text, c.encoding);
    ASSERT_EQ(static_cast<long>(written), c.bytes) << c.text;
    engine::Local<engine::Value> back = EncodeBytesAsValue(isolate(), buffer, written, c.encoding);
    EXPECT_EQ(Utf8(back), c.text);
  }
  const uint16_t units[] = {0x68, 0xe9, 0xd83d, 0xde00};
  EXPECT_EQ(Utf8(EncodeUnitsAsValue(isolate(), units, 4)), "h\xc3\xa9\xf0\x9f\x98\x80");

  engine::TryCatch try_catch(isolate());
  engine::Local<engine::Value> bad = Run("({ toString() { throw new Error('no'); } })").ToLocalChecked();
  EXPECT_EQ(EncodedByteSize(isolate(), bad, kUtf8), -1);
  EXPECT_TRUE(try_catch.HasCaught());
}

}  // namespace
}  // namespace fesk
