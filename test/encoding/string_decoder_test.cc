// The string decoder across chunk boundaries: each case feeds chunks to one
// decoder and lists the string each call returns, the flush last.
#include <string>
#include <vector>

#include "encoding/buffer_test.h"
#include "encoding/encoding_id.h"

namespace fesk {
namespace {

using StringDecoderTest = BufferTest;

struct DecoderCase {
  ByteEncoding encoding;
  std::vector<std::string> chunks;
  std::vector<std::u16string> results;  // one per chunk, then the flush
};

TEST_F(StringDecoderTest, HoldsBackWhatAChunkCuts) {
  const DecoderCase cases[] = {
      {kUtf8, {"\xe2\x82", "\xac"}, {u"", u"\u20ac", u""}},
      {kUtf8, {"\xe2", "A"}, {u"", u"\uFFFDA", u""}},  // ended early by a non-continuation
      {kUtf8, {"\xf0", "\x9f", "\x98", "\x80!"}, {u"", u"", u"", u"\U0001F600!", u""}},
      {kUtf8, {"ab\xf0\x9f"}, {u"ab", u"\uFFFD"}},    // flush replaces what is held
      {kUtf8, {"a\x80\x80\x80\x80\x80"}, {u"a\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD", u""}},
      {kUtf8, {"\xe2\x82\xac\xe2", "\x82\xac"}, {u"\u20ac", u"\u20ac", u""}},
      {kUtf8, {"\xc3", "\xa9\xc3", "\xa9"}, {u"", u"\u00e9", u"\u00e9", u""}},
      {kUcs2, {std::string("A\0B", 3)}, {u"A", u""}},  // a lone last byte is dropped
      {kUcs2, {std::string("A", 1), std::string("\0B\0", 3)}, {u"", u"AB", u""}},
      {kUcs2, {"\x3d\xd8", std::string("\x00\xde", 2)}, {u"", u"\U0001F600", u""}},
      // A pair stays whole also when a chunk ends inside the unit after the
      // leading surrogate, or the surrogate is completed from held bytes.
      {kUcs2, {std::string("\x3d\xd8\x00", 3), "\xde"}, {u"", u"\U0001F600", u""}},
      {kUcs2, {"\x3d", "\xd8", std::string("\x00\xde", 2)}, {u"", u"", u"\U0001F600", u""}},
      {kUcs2, {"\x3d", "\xd8"}, {u"", u"", u"\xd83d"}},
      {kBase64, {"\x01\x02", "\x03"}, {u"", u"AQID", u""}},
      {kBase64, {"\x01"}, {u"", u"AQ=="}},
      {kBase64, {"\x01\x02\x03\x04"}, {u"AQID", u"BA=="}},
      {kBase64Url, {"\x01"}, {u"", u"AQ"}},
      {kHex, {"\x01", "\xab"}, {u"01", u"ab", u""}},
      {kLatin1, {"\xe9"}, {u"\u00e9", u""}},
      {kAscii, {"\xe9"}, {u"i", u""}},
  };
  for (const DecoderCase& c : cases) {
    RunChecked(("var state = new Uint8Array(decoder.kSize);"
                "state[decoder.kEncodingField] = " + std::to_string(c.encoding) + ";")
                   .c_str());
    for (size_t i = 0; i <= c.chunks.size(); ++i) {
      const std::string call =
          i < c.chunks.size()
              ? "decoder.decode(state, new Uint8Array(" + ArrayLiteral(c.chunks[i]) + "))"
              : "decoder.flush(state)";
      EXPECT_EQ(Units(isolate(), RunChecked(call.c_str())), c.results[i])
          << "encoding " << c.encoding << ", call " << i;
    }
    // Nothing is held after a flush.
    EXPECT_EQ(Eval("state[decoder.kMissingBytes] + state[decoder.kBufferedBytes]"), "0");
  }
}

TEST_F(StringDecoderTest, BindingDescribesItsState) {
  ExpectAll({
      {"decoder.kSize", "7"},
      {"[decoder.kIncompleteCharactersStart, decoder.kIncompleteCharactersEnd,"
       " decoder.kMissingBytes, decoder.kBufferedBytes, decoder.kEncodingField,"
       " decoder.kNumFields].join()", "0,4,4,5,6,7"},
      {"decoder.encodings.join()", "ascii,utf8,base64,utf16le,latin1,hex,buffer,base64url"},
  });
  // A chunk long enough to be read in place, cut inside a character.
  RunChecked("var state = new Uint8Array(7); state[6] = 1;"
             "var long = new Uint8Array(1001).fill(0x61); long[1000] = 0xe2;");
  EXPECT_EQ(Eval("decoder.decode(state, long).length + ':' +"
                 " decoder.decode(state, new Uint8Array([0x82, 0xac]))"),
            "1000:\xe2\x82\xac");
}

}  // namespace
}  // namespace fesk
