// The Unicode binding as the built-in scripts call it: domain names, string
// widths, transcoding and stateful decoders.
#include <string>

#include "encoding/buffer_test.h"
#include "encoding/unicode_binding.h"

namespace fesk {
namespace {

class UnicodeBindingTest : public BufferTest {
 protected:
  void SetUp() override {
    BufferTest::SetUp();
    SetGlobal("icu", LoadBinding("unicode"));
  }
};

TEST_F(UnicodeBindingTest, DomainNames) {
  ExpectAll({
      {"icu.toASCII('EXAMPLE.com')", "example.com"},
      {"icu.toASCII('b\\u00fccher.de')", "xn--bcher-kva.de"},
      {"icu.toASCII('fa\\u00df.de')", "xn--fa-hia.de"},  // non-transitional: ß stays
      {"icu.toASCII('-a-.com')", "-a-.com"},              // hyphen rules never refuse
      {"icu.toASCII('xn--a.com')", "throws ERR_INVALID_ARG_VALUE"},
      {"typeof icu.toASCII('xn--a.com', true)", "string"},  // lenient
      {"icu.toUnicode('xn--bcher-kva.de')", "b\u00fccher.de"},
      {"icu.toUnicode('xn--a.com')", "xn--a\uFFFD.com"},  // error bits do not count
  });
  std::string out;
  EXPECT_FALSE(IdnaToAscii("a\xE2\x80\x8D" "b", 5, IdnaMode::kDefault, &out));  // bare ZWJ
  EXPECT_EQ(out, "");
  const std::string long_label(64, 'a');
  EXPECT_TRUE(IdnaToAscii(long_label.data(), long_label.size(), IdnaMode::kDefault, &out));
  EXPECT_FALSE(IdnaToAscii(long_label.data(), long_label.size(), IdnaMode::kStrict, &out));
}

TEST_F(UnicodeBindingTest, StringWidth) {
  ExpectAll({
      {"icu.getStringWidth('abc')", "3"},
      {"icu.getStringWidth('\\uff21')", "2"},          // fullwidth A
      {"icu.getStringWidth('e\\u0301')", "1"},         // combining accent
      {"icu.getStringWidth('\\u00ad')", "1"},          // soft hyphen
      {"icu.getStringWidth('\\u200b')", "0"},          // format character
      {"icu.getStringWidth('\\u00a1')", "1"},          // ambiguous
      {"icu.getStringWidth('\\u00a1', true)", "2"},
      {"icu.getStringWidth('\\ud83d')", "1"},          // a lone surrogate counts as itself
      {"icu.getStringWidth('\\u{1F468}\\u200d\\u{1F469}\\u200d\\u{1F467}')", "6"},
      {"icu.getStringWidth('\\u{1F468}\\u200d\\u{1F469}\\u200d\\u{1F467}', false, false)", "2"},
      {"icu.errorName(0) + ' ' + icu.errorName(15)", "U_ZERO_ERROR U_BUFFER_OVERFLOW_ERROR"},
  });
}

TEST_F(UnicodeBindingTest, Transcode) {
  ExpectAll({
      {"icu.transcode(B([97]), 'ascii', 'hex')", "1"},
      {"icu.transcode(B([104,195,169,108,108,111]), 'utf8', 'utf16le').length", "10"},
      {"icu.transcode(B([0xAC,0x20]), 'utf16le', 'latin1')", "63"},
      {"icu.transcode(B([0xAC,0x20]), 'utf16le', 'utf8')", "226,130,172"},
      {"icu.transcode(B([0xE9]), 'latin1', 'utf16le')", "233,0"},
      {"icu.transcode(B([0xE9]), 'latin1', 'utf8')", "195,169"},
      {"icu.transcode(B([195,169]), 'utf8', 'ascii')", "63"},
  });
}

TEST_F(UnicodeBindingTest, Converters) {
  ExpectAll({
      {"icu.hasConverter('utf-8') + ' ' + icu.hasConverter('no-such-set')", "true false"},
      {"icu.getConverter('no-such-set', 0)", "undefined"},
      // A mark is dropped at the start of a stream only.
      {"(c = icu.getConverter('utf-8', 0), icu.decode(c, B([0xEF,0xBB,0xBF,0x61]), 0))", "97,0"},
      {"icu.decode(c, B([0xEF,0xBB,0xBF]), 0)", "255,254"},
      {"(icu.decode(c, B([]), 1), icu.decode(c, B([0xEF,0xBB,0xBF,0x62]), 1))", "98,0"},
      {"icu.decode(icu.getConverter('utf-8', 4), B([0xEF,0xBB,0xBF]), 1)", "255,254"},
      // A character cut between calls is completed by the next one.
      {"(c = icu.getConverter('utf-8', 0), icu.decode(c, B([0xE2,0x82]), 0).length)", "0"},
      {"icu.decode(c, B([0xAC]), 1)", "172,32"},
      {"icu.decode(icu.getConverter('utf-8', 2), B([0xFF]), 1) > 0", "true"},
      {"icu.decode(icu.getConverter('utf-8', 0), B([0xFF]), 1)", "253,255"},
      {"icu.decode(icu.getConverter('utf-16le', 0), B([0xFF,0xFE,0x41,0]), 1)", "65,0"},
      {"icu.decode(icu.getConverter('windows-1252', 0), B([0x80]), 1)", "172,32"},
      {"icu.decode({}, B([1]), 1)", "throws ERR_INVALID_ARG_TYPE"},
  });
}

}  // namespace
}  // namespace fesk
