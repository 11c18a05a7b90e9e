// The buffer binding seen from script: each case is a snippet and what it
// gives (its value as text, or the code of the error it throws).
#include <string>

#include "encoding/buffer_test.h"

namespace fesk {
namespace {

using BufferBindingTest = BufferTest;

// Calls of the binding test cases use these names from script.
constexpr char kHelpers[] =
    "var ten = () => B([0, 1, 2, 3, 4, 5, 6, 7, 8, 9]);"
    "var text = (s) => B(Array.from(s, (c) => c.charCodeAt(0)));"
    "var slice = (enc, b, ...args) => binding[enc + 'Slice'].call(b, ...args);"
    "var write = (enc, b, ...args) => {"
    "  const n = binding[enc + 'Write'].call(b, ...args); return n + ':' + Array.from(b).join(); };"
    "var fill = (b, ...args) => { const r = binding.fill(b, ...args);"
    "  return r === undefined ? Array.from(b).join() : r; };"
    "var copy = (s, t, ...args) => binding.copy(s, t, ...args) + ':' + Array.from(t).join();";

// An end before the start gives an empty string, while an end of 11 or a start of -1 on ten bytes
// throws. Writes tell two bad offsets apart: 10, the length itself, writes nothing and returns 0,
// 11 is ERR_BUFFER_OUT_OF_BOUNDS, and -1 is ERR_INDEX_OUT_OF_RANGE. The error thrown by valueOf
// must reach the caller unchanged; it has no code, so Eval reports its text.
TEST_F(BufferBindingTest, SlicesAndWrites) {
  // The fixture sets up the environment anew for each test and defines B and binding but not these
  // helpers, so every test that uses them has to run them first.
  RunChecked(kHelpers);
  // Input that does not fit whole units is cut to what does. Two bytes of the three-byte euro sign
  // decode to one U+FFFD (ef bf bd), and the third byte of the ucs2 slice is dropped. Writing two
  // euro signs into four bytes stores one, because the second would need bytes 3 to 5. Hex '12345'
  // stores 0x12 and 0x34 (18, 52) and drops the odd digit. In ascii the top bit is cleared, so
  // 0xc1 reads as 0x41. A write takes an offset, then a byte limit: 'abcdef' with 1, 2 stores 97,
  // 98 from index 1.
  ExpectAll({
      {"slice('utf8', B([]), -1, -5)", ""},  // empty: before the arguments are read
      {"slice('latin1', ten(), 5, 2)", ""},
      {"slice('latin1', ten(), 0, 11)", "throws ERR_INDEX_OUT_OF_RANGE"},
      {"slice('latin1', ten(), -1)", "throws ERR_INDEX_OUT_OF_RANGE"},
      {"slice('hex', B([1, 2, 255]))", "0102ff"},
      {"slice('hex', B([1, 2, 255]), 1)", "02ff"},
      {"slice('base64', text('ABC'), 0, 2)", "QUI="},
      {"slice('base64url', B([251, 255]))", "-_8"},
      {"slice('ascii', B([0x41, 0xc1]))", "AA"},
      {"slice('ucs2', B([0x41, 0, 0x42]))", "A"},
      {"slice('utf8', B([0xe2, 0x82, 0xac, 0x41]), 0, 3)", "\xe2\x82\xac"},
      {"slice('utf8', B([0xe2, 0x82, 0xac, 0x41]), 0, 2)", "\xef\xbf\xbd"},
      {"slice('utf8', {}, 0, 1)", "throws ERR_INVALID_ARG_TYPE"},
      {"slice('utf8', ten(), { valueOf() { throw new Error('boom'); } })", "throws Error: boom"},
      // A large script-made buffer, read in place.
      {"slice('latin1', B(new Array(1000).fill(0x61)), 990).length", "10"},

      {"write('utf8', ten(), 'abc', 10)", "0:0,1,2,3,4,5,6,7,8,9"},
      {"write('utf8', ten(), 'abc', 11)", "throws ERR_BUFFER_OUT_OF_BOUNDS"},
      {"write('utf8', ten(), 'abc', -1)", "throws ERR_INDEX_OUT_OF_RANGE"},
      {"write('utf8', B([0, 0, 0, 0]), '\\u20ac\\u20ac')", "3:226,130,172,0"},
      {"write('utf8', B([0, 0, 0, 0]), 'abcdef', 1, 2)", "2:0,97,98,0"},
      {"write('hex', B([0, 0, 0]), '12345')", "2:18,52,0"},
      {"write('latin1', B([0, 0]), '\\u00e9')", "1:233,0"},
      {"write('base64', B([0, 0, 0, 0]), 'QU JD')", "3:65,66,67,0"},
      {"write('base64url', B([0, 0]), '-_8')", "2:251,255"},
      {"write('ascii', B([0, 0]), 'hi')", "2:104,105"},
      {"write('ucs2', B([9, 9, 9, 9, 9]), 'AB', 1)", "4:9,65,0,66,0"},  // odd offset
      {"write('utf8', ten(), 42)", "throws ERR_INVALID_ARG_TYPE"},
      {"binding.utf8Write.call([], 'a')", "throws ERR_INVALID_ARG_TYPE"},
  });
}

// The status values matter here as much as the bytes. copy returns the number of bytes it moved.
// fill returns undefined when it has written, -1 when the value gives no bytes to repeat (an empty
// string or buffer, or 'zz' as hex), and -2 when the range does not fit the buffer. The fill
// helper shows the bytes in the first case and the status in the others.
TEST_F(BufferBindingTest, CompareCopyFillAndSwap) {
  RunChecked(kHelpers);
  // Bytes compare as unsigned, so 0x80 sorts after 0x7f, and a prefix sorts before the longer
  // buffer. In compareRanges the fifth argument ends the second buffer's range and the sixth the
  // first's: ends 3, 4 compare 'bcd' with 'bc' and give 1. copy takes target start, source start
  // and source end, and stops at the room left: ten bytes into six from index 2 move 4. fill keeps
  // the low byte of a number (0x1ff is 255) and cuts the last repeat. The copyArrayBuffer offset
  // 4294967295 plus 2 would wrap to 1 in 32 bits, so the range check must not add in that width.
  ExpectAll({
      {"binding.compare(B([]), B([1]))", "-1"},
      {"binding.compare(B([]), B([]))", "0"},
      {"binding.compare(B([0x80]), B([0x7f]))", "1"},
      {"binding.compare(B([1, 2]), B([1]))", "1"},
      {"binding.compare(B([1]), 'a')", "throws ERR_INVALID_ARG_TYPE"},
      {"binding.compareRanges(text('abcd'), text('xbcx'), 1, 1, 3, 3)", "0"},
      {"binding.compareRanges(text('abcd'), text('xbcx'), 1, 1, 3, 4)", "1"},
      {"binding.compareRanges(text('abcd'), text('xbcx'), 1, 1, 4, 3)", "-1"},
      {"binding.compareRanges(text('ab'), text('ab'), 0, 3)", "throws ERR_INDEX_OUT_OF_RANGE"},
      {"binding.compareRanges(text('ab'), text('ab'), 3, 0)", "throws ERR_INDEX_OUT_OF_RANGE"},
      {"binding.compareRanges(text('ab'), text('ab'), 2, 2)", "0"},

      {"copy(ten(), B([0, 0]), 2)", "0:0,0"},  // target start at the end
      {"copy(text('abcdefghij'), B([0, 0, 0, 0, 0, 0]), 2)", "4:0,0,97,98,99,100"},
      {"copy(ten(), B([0]), 0, 6, 2)", "0:0"},  // source start past source end
      {"copy(B([1, 2]), B([0, 0]), 0, 3, 4)", "throws ERR_INDEX_OUT_OF_RANGE"},
      {"copy(B([1, 2]), B([0, 0]), 0, 0, 10)", "2:1,2"},
      {"(() => { const b = ten(); binding.copy(b, b, 2, 0, 8); return b; })()",
       "0,1,0,1,2,3,4,5,6,7"},  // overlapping, forwards
      {"(() => { const b = ten(); binding.copy(b, b, 0, 2); return b; })()",
       "2,3,4,5,6,7,8,9,8,9"},  // overlapping, backwards
      {"(() => { const b = B(new Array(2000).fill(1)); binding.copy(b, b, 1000, 0);"
       " return b[1999] + b.length; })()", "2001"},

      {"fill(B([0, 0, 0]), 0x1ff, 0, 3)", "255,255,255"},
      {"fill(B([0, 0, 0, 0, 0]), B([1, 2]), 0, 5)", "1,2,1,2,1"},
      {"fill(B([0, 0, 0, 0, 0, 0, 0]), 'abc', 1, 7)", "0,97,98,99,97,98,99"},
      {"fill(B([0, 0, 0, 0]), '\\u20ac', 0, 4)", "226,130,172,226"},
      {"fill(B([0, 0, 0, 0, 0]), '\\u20ac', 0, 2)", "226,130,0,0,0"},
      {"fill(B([0, 0, 0, 0, 0]), 'ab', 0, 5, 'ucs2')", "97,0,98,0,97"},
      {"fill(B([0, 0, 0, 0]), '0102', 0, 4, 'hex')", "1,2,1,2"},
      {"fill(B([0, 0, 0]), 'QQ==', 0, 3, 'base64')", "65,65,65"},
      {"fill(B([0, 0]), '', 0, 2)", "-1"},
      {"fill(B([0, 0]), 'zz', 0, 2, 'hex')", "-1"},
      {"fill(B([0, 0]), B([]), 0, 2)", "-1"},
      {"fill(B([0, 0, 0, 0]), 1, 3, 2)", "-2"},
      {"fill(B([0, 0, 0, 0]), 1, 0, 5)", "-2"},
      {"fill(B([0, 0, 0, 0]), 1, -1, 2)", "throws ERR_INDEX_OUT_OF_RANGE"},
      {"fill(B([1, 2, 3, 4, 5]), undefined)", "1,2,3,4,5"},  // end defaults to 0
      // A conversion that detaches the buffer leaves nothing to write into.
      {"(() => { const b = new Uint8Array(new ArrayBuffer(4096));"
       " return binding.fill(b, { valueOf() { binding.detachArrayBuffer(b.buffer); return 7; } },"
       " 0, 4096); })()", "-2"},
      {"binding.fill('x', 1, 0, 1)", "throws ERR_INVALID_ARG_TYPE"},

      // Views of shared memory are read and written like any other.
      {"(() => { const s = new Uint8Array(new SharedArrayBuffer(600));"
       " binding.fill(s, 'ab', 0, 600); return binding.compare(s, text('ab'.repeat(300))) +"
       " ':' + binding.indexOfString(s, 'ba', 0, 1, true); })()", "0:1"},
      {"binding.swap16(B([1, 2, 3, 4]))", "2,1,4,3"},
      {"binding.swap32(B([1, 2, 3, 4, 5, 6, 7, 8]))", "4,3,2,1,8,7,6,5"},
      {"binding.swap64(B([0, 1, 2, 3, 4, 5, 6, 7, 8]).subarray(1))", "8,7,6,5,4,3,2,1"},
      {"binding.swap16({})", "throws ERR_INVALID_ARG_TYPE"},
      {"binding.copyArrayBuffer(new ArrayBuffer(4), 1, new Uint8Array([5, 6, 7]).buffer, 1, 2)"
       " ?? 'done'", "done"},
      {"(() => { const d = new ArrayBuffer(4);"
       " binding.copyArrayBuffer(d, 1, new Uint8Array([5, 6, 7]).buffer, 1, 2);"
       " return new Uint8Array(d); })()", "0,6,7,0"},
      // Ranges past either end, and views in place of buffers, are refused.
      {"binding.copyArrayBuffer(new ArrayBuffer(4), 3, new ArrayBuffer(4), 0, 2)",
       "throws ERR_INDEX_OUT_OF_RANGE"},
      {"binding.copyArrayBuffer(new ArrayBuffer(4), 0, new ArrayBuffer(4), 4294967295, 2)",
       "throws ERR_INDEX_OUT_OF_RANGE"},
      {"binding.copyArrayBuffer(new Uint8Array(4), 0, new ArrayBuffer(4), 0, 1)",
       "throws ERR_INVALID_ARG_TYPE"},
  });
}

// The arguments are haystack, needle, offset, encoding number and whether to search forwards;
// indexOfByte has no encoding. A negative offset counts from the end, so -3 in ten bytes is 7.
// Forwards, an offset before the start becomes 0 and one past the end becomes the length;
// backwards, -20 finds nothing and 20 starts at the end. The offset bounds where a match starts,
// not where it ends: [4, 5] is found backwards from 4 but not from 3.
TEST_F(BufferBindingTest, Searches) {
  RunChecked(kHelpers);
  ExpectAll({
      {"binding.indexOfBuffer(ten(), B([]), -3, 1, true)", "7"},
      {"binding.indexOfBuffer(ten(), B([]), 20, 1, true)", "10"},
      {"binding.indexOfBuffer(ten(), B([4, 5]), -20, 1, false)", "-1"},
      {"binding.indexOfBuffer(ten(), B([4, 5]), -20, 1, true)", "4"},
      {"binding.indexOfBuffer(ten(), B([8, 9]), 20, 1, false)", "8"},
      {"binding.indexOfBuffer(ten(), B([4, 5]), 4, 1, false)", "4"},
      {"binding.indexOfBuffer(ten(), B([4, 5]), 3, 1, false)", "-1"},
      {"binding.indexOfBuffer(ten(), B([4, 5]), 5, 1, true)", "-1"},
      {"binding.indexOfBuffer(ten(), B([4, 5]), -6, 1, true)", "4"},
      {"binding.indexOfBuffer(B([1]), B([1, 2]), 0, 1, true)", "-1"},
      {"binding.indexOfBuffer(B([]), B([1]), 0, 1, true)", "-1"},
      {"binding.indexOfBuffer(ten(), {}, 0, 1, true)", "throws ERR_INVALID_ARG_TYPE"},
      {"binding.indexOfBuffer(B([1, 0, 2, 0, 3, 0, 4]), B([9, 0]), 0, 3, true)", "-1"},
      {"binding.indexOfBuffer(B([0, 1, 0, 1, 0]), B([1, 0]), 0, 3, true)", "-1"},  // odd only
      {"binding.indexOfBuffer(B([9, 1, 0, 1, 0]).subarray(1), B([1, 0]), 0, 3, true)", "0"},
      // Never a match before a forward search's odd offset, nor after a
      // backward one's.
      {"binding.indexOfBuffer(B([9, 1, 0, 1, 0]).subarray(1), B([1, 0]), 1, 3, true)", "2"},
      {"binding.indexOfBuffer(B([1, 0, 1, 0]), B([1, 0]), 1, 3, false)", "0"},
      {"binding.indexOfString(B([0x41, 0, 0x41, 0]), 'A', 1, 3, true)", "2"},

      {"binding.indexOfByte(ten(), 0x109, 0, true)", "9"},
      {"binding.indexOfByte(ten(), 3, 4, true)", "-1"},
      {"binding.indexOfByte(ten(), 3, 4, false)", "3"},
      {"binding.indexOfByte(ten(), 3, -7, false)", "3"},
      {"binding.indexOfByte(ten(), 3, -20, false)", "-1"},
      {"binding.indexOfByte(B([]), 3, 0, true)", "-1"},

      {"binding.indexOfString(text('abcabc'), 'bc', 2, 1, true)", "4"},
      {"binding.indexOfString(text('abcabc'), 'bc', -1, 1, false)", "4"},
      {"binding.indexOfString(text('abcabc'), '', -2, 1, true)", "4"},
      {"binding.indexOfString(B([0x68, 0xc3, 0xa9]), '\\u00e9', 0, 1, true)", "1"},
      {"binding.indexOfString(B([0x68, 0xe9]), '\\u00e9', 0, 4, true)", "1"},
      {"binding.indexOfString(B([0x41, 0, 0x42, 0, 0x43]), 'B', 0, 3, true)", "2"},
      {"binding.indexOfString(B([0, 0x42, 0, 0x42, 0]), 'B', 0, 3, true)", "-1"},
      {"binding.indexOfString(text('a\\x62cd'), '62', 0, 5, true)", "-1"},  // hex
      {"binding.indexOfString(text('QQ=='), 'QQ', 0, 2, true)", "-1"},     // base64
      {"binding.indexOfString({}, 'a', 0, 1, true)", "throws ERR_INVALID_ARG_TYPE"},
  });
  // A long needle in a long script-made haystack, found by Boyer-Moore.
  EXPECT_EQ(Eval("(() => { const h = B(new Array(100000).fill(97)); h[99990] = 98;"
                 " return binding.indexOfString(h, 'a'.repeat(300) + 'b', 0, 1, true); })()"),
            "99690");
}

// Buffers from createFromString carry the installed prototype even when empty, whereas encodeUtf8
// gives a plain Uint8Array. Detaching moves the bytes: the old buffer's length drops to 0 and the
// returned one holds the content, tried with 3 and with 1000 bytes. A view passed in place of a
// buffer gives undefined rather than an error.
TEST_F(BufferBindingTest, StringsAndArrayBuffers) {
  RunChecked(kHelpers);
  // encodeInto reports through its third argument, code units read and then bytes written, so an
  // array of one element is refused. A euro sign does not fit two bytes and leaves 0,0; 'a' and a
  // euro sign read 2 units and write 1 + 3 = 4 bytes. byteLengthUtf8 likewise adds 3 for the euro
  // sign and 4 for the surrogate pair.
  ExpectAll({
      {"binding.kMaxLength", "4294967296"},
      {"binding.kStringMaxLength === 0x1fffffe8", "true"},
      {"binding.createFromString('123', 5)", "18"},
      {"binding.createFromString('zz', 5).length", "0"},
      {"Object.getPrototypeOf(binding.createFromString('', 1)) === proto", "true"},
      {"binding.createFromString('h\\u00e9', 1)", "104,195,169"},
      {"binding.createFromString('QUJD==', 2)", "65,66,67"},
      {"binding.createFromString(' QU JD ', 2)", "65,66,67"},  // shrunk to what was written
      {"binding.createFromString('AB', 3)", "65,0,66,0"},
      {"binding.byteLengthUtf8('\\u20ac\\u{1F600}')", "7"},
      {"(() => { const r = new Uint32Array(2);"
       " binding.encodeInto('\\u20ac', new Uint8Array(2), r); return r; })()", "0,0"},
      {"(() => { const r = new Uint32Array(2), d = new Uint8Array(10);"
       " binding.encodeInto('a\\u20ac', d, r); return Array.from(r) + ':' + d.subarray(0, 4); })()",
       "2,4:97,226,130,172"},
      {"binding.encodeInto('a', new Uint8Array(2), new Uint32Array(1))", "throws ERR_INVALID_ARG_TYPE"},
      {"binding.encodeUtf8('\\u00e9')", "195,169"},
      {"Object.getPrototypeOf(binding.encodeUtf8('x')) === Uint8Array.prototype", "true"},
      {"(() => { const a = new Uint8Array([1, 2, 3]).buffer; const moved ="
       " binding.detachArrayBuffer(a); return a.byteLength + ':' + new Uint8Array(moved); })()",
       "0:1,2,3"},
      {"(() => { const a = new Uint8Array(1000).fill(7).buffer; const moved ="
       " binding.detachArrayBuffer(a); return a.byteLength + ':' + moved.byteLength; })()",
       "0:1000"},
      {"binding.detachArrayBuffer(new Uint8Array(2)) === undefined", "true"},
  });
}

TEST_F(BufferBindingTest, ZeroFillToggleIsTheAllocatorsFlag) {
  RunChecked("var toggle = binding.getZeroFillToggle();");
  // The allocator is one static object shared by the tests, and SetUp turns its flag on, so the
  // toggle starts at 1 whatever an earlier test left.
  EXPECT_EQ(Eval("toggle instanceof Uint32Array && toggle.length === 1 && toggle[0]"), "1");
  RunChecked("toggle[0] = 0;");
  // The script's store is visible to the allocator without any call into the binding, so the array
  // must lie over the flag itself and not over a copy.
  EXPECT_FALSE(allocator()->zero_fill());
  // A buffer made by native code sets it back.
  EXPECT_EQ(Eval("binding.createFromString('a', 1)"), "97");
  EXPECT_EQ(Eval("binding.createFromString('', 1).length"), "0");
  EXPECT_TRUE(allocator()->zero_fill());
  // The same memory seen from the other side: native code's reset shows in the array that script
  // fetched earlier.
  EXPECT_EQ(Eval("toggle[0]"), "1");
}

}  // namespace
}  // namespace fesk
