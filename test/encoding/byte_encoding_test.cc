// ByteEncoding operations: bytes to strings and strings to bytes in every
// encoding, the sizes, the limits and their coded errors.
#include <cstring>
#include <string>

#include "encoding/buffer_helpers.h"
#include "encoding/byte_encoding.h"
#include "encoding/buffer_test.h"

namespace fesk {
namespace {

using ByteEncodingTest = BufferTest;

TEST_F(ByteEncodingTest, BytesBecomeStrings) {
  struct Case {
    ByteEncoding encoding;
    // Held as std::string because the length has to survive zero bytes: std::string("A\0B", 3)
    // keeps three bytes where a plain literal would stop after the first.
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {kAscii, "AB", u"AB"},
      {kAscii, "\x41\xc1", u"AA"},  // high bits cleared
      {kAscii, std::string(40, '\xe1'), std::u16string(40, u'a')},
      {kLatin1, "\xe9" "A", u"\u00e9A"},
      {kUtf8, "h\xc3\xa9", u"h\u00e9"},
      {kUtf8, "\xf0\x9f\x98\x80", u"\U0001F600"},  // astral: a surrogate pair
      {kUtf8, "\xc3", u"\uFFFD"},
      {kUtf8, "\xe2\x82" "A", u"\uFFFDA"},        // one U+FFFD per maximal subpart
      {kUtf8, "\xf0\x9f\x98", u"\uFFFD"},
      {kUtf8, "\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
      {kUtf8, "\xc0\x80", u"\uFFFD\uFFFD"},            // overlong
      {kUtf8, "\xf4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
      {kUtf8, "\xff" "A\x80", u"\uFFFDA\uFFFD"},
      {kBase64, "\x01", u"AQ=="},
      {kBase64Url, "\x01", u"AQ"},
      {kBase64, "\xfb\xff", u"+/8="},
      {kBase64Url, "\xfb\xff", u"-_8"},
      {kHex, std::string("\x00\xab", 2), u"00ab"},
      {kUcs2, std::string("A\0B", 3), u"A"},  // an odd last byte is ignored
      {kUcs2, std::string("A\0B\0C", 5), u"AB"},
      {kUcs2, std::string("\x3d\xd8\x00\xde", 4), u"\U0001F600"},
  };
  // Two rows worked through: UCS-2 bytes 3d d8 00 de are read low byte first as units D83D DE00,
  // the surrogate pair of U+1F600. Base64 of fb ff splits the 16 bits into 111110, 111111 and 1111
  // padded with 00, which are 62, 63 and 60, hence "+/8" and, in the URL alphabet, "-_8".
  for (const Case& c : cases) {
    engine::Local<engine::Value> error;
    engine::Local<engine::Value> value;
    // An ASSERT, not an EXPECT: after a failed encode there is no value for Units to read.
    ASSERT_TRUE(EncodeBytes(isolate(), c.bytes.data(), c.bytes.size(), c.encoding, &error)
                    .ToLocal(&value))
        << c.encoding;
    EXPECT_EQ(Units(isolate(), value), c.text) << c.encoding << " " << c.bytes;
  }
}

TEST_F(ByteEncodingTest, OddAddressesAndEmptyInput) {
  // UTF-16LE from an odd address reads the same units.
  const char bytes[] = "xA\0B\0C";
  // Five bytes from the second one on are A 0 B 0 C, which is two whole units and an odd last byte
  // that is dropped.
  engine::Local<engine::Value> error;
  EXPECT_EQ(Units(isolate(), EncodeBytes(isolate(), bytes + 1, 5, kUcs2, &error).ToLocalChecked()),
            u"AB");
  // Walks the ids from 0 up to the count, so an encoding added inside that range is tested on
  // empty input too. kBuffer is the one that gives a Uint8Array; the others must give an empty
  // string, not an error.
  for (int id = 0; id < kByteEncodingCount; ++id) {
    engine::Local<engine::Value> value =
        EncodeBytes(isolate(), "", 0, static_cast<ByteEncoding>(id), &error).ToLocalChecked();
    if (id == kBuffer) {
      ASSERT_TRUE(value->IsUint8Array());
      EXPECT_EQ(BufferLength(value), 0u);
      // Passed through a global because the prototype can only be compared with `proto` on the
      // script side.
      SetGlobal("made", value);
      EXPECT_EQ(Eval("Object.getPrototypeOf(made) === proto"), "true");
    } else {
      EXPECT_EQ(Units(isolate(), value), u"") << id;
    }
  }
  engine::Local<engine::Value> buffer =
      EncodeBytes(isolate(), "\x01\x02", 2, kBuffer, &error).ToLocalChecked();
  SetGlobal("made", buffer);
  EXPECT_EQ(Eval("made"), "1,2");
}

TEST_F(ByteEncodingTest, LimitsGiveCodedErrors) {
  // The lengths are checked before a byte is read.
  const char* nowhere = reinterpret_cast<const char*>(16);
  // Expects the call to fail with an empty result, then lets script read the error it left behind.
  // The answer joins the code with whether the value is a real Error, as in "ERR_STRING_TOO_LONG
  // true".
  auto code_of = [&](size_t length, ByteEncoding encoding) {
    engine::Local<engine::Value> error;
    EXPECT_TRUE(EncodeBytes(isolate(), nowhere, length, encoding, &error).IsEmpty());
    SetGlobal("failure", error);
    return Eval("failure.code + ' ' + (failure instanceof Error)");
  };
  // This length is over the string limit as well, so the code also shows that the buffer limit is
  // tested first.
  EXPECT_EQ(code_of(kMaxBufferLength + 1, kLatin1), "ERR_BUFFER_TOO_LARGE true");
  // Exactly the largest buffer passes that check, and fails on the string.
  EXPECT_EQ(code_of(kMaxBufferLength, kHex), "ERR_STRING_TOO_LONG true");
  EXPECT_EQ(code_of(kMaxStringLength + 1, kLatin1), "ERR_STRING_TOO_LONG true");
  // Two bytes make one unit, so this is kMaxStringLength + 1 units, one too many, while the byte
  // count itself is still accepted as a buffer length.
  EXPECT_EQ(code_of(2 * kMaxStringLength + 2, kUcs2), "ERR_STRING_TOO_LONG true");
  EXPECT_EQ(code_of(kMaxBufferLength, kUtf8), "ERR_STRING_TOO_LONG true");
  engine::Local<engine::Value> error;
  // The length given here counts 16-bit units, not bytes, yet it is held to the same buffer limit.
  EXPECT_TRUE(EncodeTwoByte(isolate(), reinterpret_cast<const uint16_t*>(nowhere),
                            kMaxBufferLength + 1, &error)
                  .IsEmpty());
  SetGlobal("failure", error);
  EXPECT_EQ(Eval("failure.code"), "ERR_BUFFER_TOO_LARGE");
  SetGlobal("failure", MakeStringTooLongError(isolate()));
  EXPECT_EQ(Eval("failure.message.includes('0x1fffffe8')"), "true");
}

TEST_F(ByteEncodingTest, LongTwoByteResultsBecomeExternal) {
  // The two counts sit on either side of the switch: one unit below the threshold stays an
  // ordinary string, the threshold itself becomes external.
  for (size_t count : {kExternalStringThreshold - 1, kExternalStringThreshold}) {
    // U+0100 does not fit in one byte, so the text can't be stored as a one-byte string. The
    // different last unit makes a result that is short or shifted by one unit fail the comparison.
    std::u16string units(count, u'\u0100');
    units[count - 1] = u'z';
    engine::Local<engine::Value> error;
    engine::Local<engine::Value> value =
        EncodeTwoByte(isolate(), reinterpret_cast<const uint16_t*>(units.data()), count, &error)
            .ToLocalChecked();
    EXPECT_EQ(value.As<engine::String>()->IsExternal(), count == kExternalStringThreshold);
    EXPECT_EQ(Units(isolate(), value), units);
  }
  // One-byte results are always the engine's own copy, also when long.
  std::string bytes(kExternalStringThreshold + 5, 'q');
  engine::Local<engine::Value> error;
  engine::Local<engine::Value> value =
      EncodeBytes(isolate(), bytes.data(), bytes.size(), kLatin1, &error).ToLocalChecked();
  EXPECT_EQ(value.As<engine::String>()->Length(), static_cast<int>(bytes.size()));
  FullGC();
  EXPECT_EQ(Units(isolate(), value)[kExternalStringThreshold], u'q');
}

TEST_F(ByteEncodingTest, StringsBecomeBytes) {
  struct Case {
    ByteEncoding encoding;
    const char* source;  // a script expression
    size_t capacity;
    std::string bytes;
    // What WriteString reports as consumed. For the text encodings these are UTF-16 units, so
    // U+1F600 counts 2; for base64 and hex the rows expect the number of bytes written, so 'QQ=='
    // counts 1.
    int chars;
  } cases[] = {
      {kUtf8, "'h\\u00e9llo'", 100, "h\xc3\xa9llo", 5},
      {kUtf8, "'\\u20ac'", 2, "", 0},             // whole characters only
      {kUtf8, "'a\\u{1F600}'", 4, "a", 1},
      {kUtf8, "'\\u{1F600}'", 4, "\xf0\x9f\x98\x80", 2},
      {kUtf8, "'\\ud800x'", 10, "\xef\xbf\xbdx", 2},  // a lone surrogate
      {kBuffer, "'\\u00e9'", 10, "\xc3\xa9", 1},
      {kLatin1, "'\\u00e9\\u0141'", 10, "\xe9\x41", 2},  // the low 8 bits
      {kAscii, "'\\u00e9\\u0141'", 1, "\xe9", 1},
      {kUcs2, "'AB'", 5, std::string("A\0B\0", 4), 2},
      {kUcs2, "'AB'", 1, "", 0},
      {kBase64, "'QQ=='", 10, "A", 1},
      {kBase64, "' QU JD '", 10, "ABC", 3},
      {kBase64, "'QUJD'", 2, "AB", 2},
      {kBase64Url, "'-_8'", 10, "\xfb\xff", 2},
      {kBase64, "'\\u0151\\u0151=='", 10, "A", 1},  // units read by their low byte
      {kHex, "'414'", 10, "A", 1},
      {kHex, "'41zz42'", 10, "A", 1},
      {kHex, "'4G'", 10, "", 0},
      {kHex, "'414243'", 2, "AB", 2},
  };
  for (const Case& c : cases) {
    engine::Local<engine::String> string = RunChecked(c.source).As<engine::String>();
    // At an even and at an odd address: the same bytes.
    for (size_t shift : {0, 1}) {
      // The two extra bytes are room for the shift and one guard byte behind the output. With
      // capacity 4 the string has 6 bytes and the guard is at index 4 or, shifted, at index 5.
      std::string out(c.capacity + 2, '\x55');
      // No row expects -1, so the count has to be set even when nothing is written, as for the
      // three-byte U+20AC with a capacity of 2.
      int chars = -1;
      const size_t written =
          WriteString(isolate(), &out[shift], c.capacity, string, c.encoding, &chars);
      EXPECT_EQ(out.substr(shift, written), c.bytes) << c.source << " shift " << shift;
      EXPECT_EQ(chars, c.chars) << c.source;
      EXPECT_EQ(out[shift + c.capacity], '\x55') << "wrote past the capacity: " << c.source;
    }
  }
}

TEST_F(ByteEncodingTest, Sizes) {
  struct Case {
    const char* source;
    ByteEncoding encoding;
    // `exact` is the size the bytes really take, `bound` an estimate that may be larger but must
    // not be smaller. For UTF-8 the bound is 3 bytes per unit: U+00E9 and U+1F600 are 3 units, so
    // 9, while the exact size is 2 + 4 = 6.
    size_t exact, bound;
  } cases[] = {
      {"'QQ=='", kBase64, 1, 3},
      {"'QQ'", kBase64Url, 1, 1},
      {"'abc'", kUtf8, 3, 9},
      {"'\\u00e9\\u{1F600}'", kUtf8, 6, 9},
      {"'\\u00e9'", kBuffer, 2, 3},
      {"'ab'", kUcs2, 4, 4},
      {"'abcd'", kHex, 2, 2},
      {"'abc'", kLatin1, 3, 3},
      {"'abc'", kAscii, 3, 3},
      {"B([1, 2, 3])", kLatin1, 3, 3},  // a view is its byte length
      {"B([1, 2, 3])", kBuffer, 3, 3},
      {"B([1, 2, 3])", kUtf8, 5, 15},   // otherwise its string form, "1,2,3"
      {"12345", kUtf8, 5, 15},
  };
  for (const Case& c : cases) {
    engine::Local<engine::Value> value = RunChecked(c.source);
    EXPECT_EQ(EncodedSize(isolate(), value, c.encoding).FromJust(), c.exact) << c.source;
    EXPECT_EQ(EncodedStorageSize(isolate(), value, c.encoding).FromJust(), c.bound) << c.source;
  }
  // Three digits hold one whole pair, and the odd last digit adds nothing.
  EXPECT_EQ(EncodedSize(isolate(), RunChecked("'abc'"), kHex).FromJust(), 1u);
  // Must be in place before EncodedSize runs: making the object throws nothing, its toString is
  // first called during the conversion. The result is then Nothing and the exception is left
  // pending for the caller.
  engine::TryCatch try_catch(isolate());
  engine::Local<engine::Value> throwing = RunChecked("({ toString() { throw 1; } })");
  EXPECT_TRUE(EncodedSize(isolate(), throwing, kUtf8).IsNothing());
  EXPECT_TRUE(try_catch.HasCaught());
}

}  // namespace
}  // namespace fesk
