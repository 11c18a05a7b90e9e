/*
 * Checks the buffers that carry script values into native code. InlineBuffer keeps short contents
 * in its own storage and moves to the heap when it must grow. The text classes convert a value to
 * UTF-8 or UTF-16 with a terminator, while ValueBytes and ViewContents give the bytes of strings
 * and array buffer views. The tests cover lengths around the inline limits, failed conversions,
 * and views whose memory the garbage collector may move.
 */
#include "core/value_bytes.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/death_test.h"
#include "core/process_utils.h"
#include "engine/engine_test.h"

namespace fesk {
namespace {

TEST(InlineBuffer, StaysInlineUntilItMustGrowAndNeverShrinks) {
  InlineBuffer<char, 8> buffer;
  EXPECT_EQ(buffer.length(), 0u);
  EXPECT_EQ(buffer.capacity(), 8u);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_FALSE(buffer.IsHeap());

  // Copies eight bytes, the seven letters and their terminator, which fills the inline storage
  // exactly. The length of 7 set next excludes the terminator.
  memcpy(buffer.out(), "abcdefg", 8);
  buffer.SetLengthAndTerminate(7);
  // Growing copies the elements counted by length, so the length has to be right before this call.
  buffer.Resize(20);
  EXPECT_TRUE(buffer.IsHeap());
  EXPECT_EQ(buffer.capacity(), 20u);
  EXPECT_STREQ(buffer.out(), "abcdefg");  // the elements in use moved along
  // Shrinking changes the length alone; the heap block and its capacity of 20 stay for later use.
  buffer.Resize(3);
  EXPECT_TRUE(buffer.IsHeap());
  EXPECT_EQ(buffer.capacity(), 20u);
  EXPECT_EQ(buffer.length(), 3u);

  InlineBuffer<engine::Local<engine::Value>, 16> handles(4);
  EXPECT_EQ(handles.length(), 4u);
  // Slots past the length of 4 are checked as well: the whole inline storage of handles must start
  // out empty.
  for (size_t i = 0; i < 16; ++i) EXPECT_TRUE(handles[i].IsEmpty());

  InlineBuffer<uint16_t, 4> invalid;
  invalid.Invalidate();
  EXPECT_EQ(invalid.out(), nullptr);
  EXPECT_EQ(invalid.capacity(), 0u);

  // Size 0 frees the block and gives null, so a null result here is not a failed allocation.
  EXPECT_EQ(ReallocChecked(malloc(16), 0), nullptr);
}

using InlineBufferDeathTest = DeathTest;

void ResizeInvalidated() {
  // After Invalidate the capacity is 0 and there is no storage, so even a resize to one element is
  // refused.
  InlineBuffer<char, 4> buffer;
  buffer.Invalidate();
  buffer.Resize(1);
}

void InvalidateHeap() {
  InlineBuffer<char, 4> buffer;
  // Ten elements exceed the four inline ones, so the buffer owns a heap block when Invalidate is
  // called, and that is refused.
  buffer.Resize(10);
  buffer.Invalidate();
}

void TerminatePastCapacity() {
  InlineBuffer<char, 4> buffer;
  // The terminator would go to index 4, one past the storage. With capacity 4 the greatest length
  // that can be terminated is 3.
  buffer.SetLengthAndTerminate(4);
}

TEST_F(InlineBufferDeathTest, MisuseIsAnAssertion) {
  EXPECT_EXIT(ResizeInvalidated(), ExitedWithAbortStatus(), "Assertion failed");
  EXPECT_EXIT(InvalidateHeap(), ExitedWithAbortStatus(), "Assertion failed");
  EXPECT_EXIT(TerminatePastCapacity(), ExitedWithAbortStatus(), "Assertion failed");
}

class ValueBytesTest : public EngineTest {};

TEST_F(ValueBytesTest, LowMemoryNotificationNeedsTheThreadsOwnIsolate) {
  // The pool's threads have no isolate: nothing to notify, nothing to break.
  std::thread([] { NotifyLowMemory(); }).join();
  engine::Local<engine::Value> kept = Run("({ kept: [1, 2, 3] })").ToLocalChecked();
  NotifyLowMemory();
  context()->Global()->Set(context(), Str("o"), kept).Check();
  EXPECT_EQ(Utf8(Run("o.kept.join()").ToLocalChecked()), "1,2,3");
}

TEST_F(ValueBytesTest, Utf8TextConvertsAnyValue) {
  struct Case {
    const char* script;
    std::string bytes;
  };
  // Values that are not strings are converted as String() would do it. A lone surrogate becomes
  // the replacement character EF BF BD, while a proper pair becomes one four-byte sequence.
  const Case cases[] = {
      {"'h\\u00e9llo'", "h\xc3\xa9llo"},
      {"42", "42"},
      {"'\\ud800x'", "\xef\xbf\xbdx"},
      {"'\\ud83d\\ude00'", "\xf0\x9f\x98\x80"},
      {"''", ""},
  };
  for (const Case& c : cases) {
    Utf8Text text(isolate(), Run(c.script).ToLocalChecked());
    EXPECT_EQ(text.ToString(), c.bytes) << c.script;
    EXPECT_EQ(text[text.length()], 0);
  }
  // Past 341 code units the 3-byte bound no longer fits inline.
  Utf8Text long_text(isolate(), Run("'x'.repeat(400)").ToLocalChecked());
  // Storage is reserved by the bound, not by the real size: 400 units may need 1,200 bytes,
  // although this text takes 400.
  EXPECT_TRUE(long_text.IsHeap());
  EXPECT_EQ(long_text.ToString(), std::string(400, 'x'));
}

TEST_F(ValueBytesTest, FailedConversionLeavesAnEmptyTextAndTheException) {
  engine::Local<engine::Value> object =
      Run("({ toString() { throw new Error('no'); } })").ToLocalChecked();
  engine::TryCatch try_catch(isolate());
  Utf8Text text(isolate(), object);
  EXPECT_TRUE(try_catch.HasCaught());
  EXPECT_EQ(text.length(), 0u);
  // A failed conversion still leaves a terminated empty string, so a caller must look for the
  // pending exception to tell it from real empty text.
  ASSERT_NE(text.out(), nullptr);
  EXPECT_EQ(text[0], 0);
}

TEST_F(ValueBytesTest, Utf16TextKeepsCodeUnits) {
  Utf16Text text(isolate(), Run("'a\\u00e9\\ud83d\\ude00'").ToLocalChecked());
  ASSERT_EQ(text.length(), 4u);
  const uint16_t expected[] = {'a', 0xe9, 0xd83d, 0xde00, 0};
  // Five units are compared: 'a', the accented letter, the two surrogates and the terminator,
  // which the length of 4 leaves out.
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(text[i], expected[i]);
}

TEST_F(ValueBytesTest, StringVectorToArrayMakesStringsFromUtf8) {
  engine::Local<engine::Array> empty = StringVectorToArray(context(), {}).ToLocalChecked();
  EXPECT_EQ(empty->Length(), 0u);
  engine::Local<engine::Array> array =
      StringVectorToArray(context(), {"a", "caf\xc3\xa9"}).ToLocalChecked();
  context()->Global()->Set(context(), Str("list"), array).Check();
  // The second string has length 4 because C3 A9 is read as one character; taken byte by byte it
  // would be 5.
  EXPECT_EQ(Utf8(Run("list.length + ':' + list.join('|') + ':' + list[1].length").ToLocalChecked()),
            "2:a|caf\xc3\xa9:4");
}

TEST_F(ValueBytesTest, ValueBytesTakesStringsAndViewsOnly) {
  // A null out() marks a value that is neither string nor view, and no conversion is tried. An
  // empty string gives a non-null pointer with length 0, so the two can be told apart.
  ValueBytes number(isolate(), Run("42").ToLocalChecked());
  EXPECT_EQ(number.out(), nullptr);
  ValueBytes nothing(isolate(), engine::Local<engine::Value>());
  EXPECT_EQ(nothing.out(), nullptr);
  ValueBytes empty(isolate(), Run("''").ToLocalChecked());
  ASSERT_NE(empty.out(), nullptr);
  EXPECT_EQ(empty.length(), 0u);
  ValueBytes text(isolate(), Run("'\\u00e9'").ToLocalChecked());
  EXPECT_EQ(std::string(text.out(), text.length()), "\xc3\xa9");

  // subarray(1) skips the first element. The remaining 0x4443 lies in memory as 43 44 on a
  // little-endian machine, which reads "CD", and the length counts bytes, not elements.
  ValueBytes view(isolate(), Run("new Uint16Array([0x4241, 0x4443]).subarray(1)").ToLocalChecked());
  ASSERT_EQ(view.length(), 2u);
  EXPECT_EQ(std::string(view.out(), 2), "CD");
  EXPECT_EQ(view[2], 0);
}

TEST_F(ValueBytesTest, ViewContentsCopiesShortViewsAndHoldsLongOnes) {
  engine::Local<engine::ArrayBufferView> short_view =
      Run("new Uint8Array(64).fill(1)").ToLocalChecked().As<engine::ArrayBufferView>();
  // This must hold before the contents are taken, or the same check afterwards would prove
  // nothing.
  ASSERT_FALSE(short_view->HasBuffer());
  ViewContents short_contents(short_view);
  EXPECT_EQ(short_contents.length(), 64u);
  EXPECT_EQ(std::string(short_contents.data(), 64), std::string(64, '\1'));
  EXPECT_FALSE(short_view->HasBuffer());  // no buffer was made for it

  // Bytes of a small script-made buffer live in its object and move when the
  // heap is compacted; the contents must stay readable all the same.
  engine::Local<engine::Value> long_view = Run("new Uint8Array(80).fill(7)").ToLocalChecked();
  ViewContents long_contents(long_view);
  for (int i = 0; i < 3; ++i) {
    // The arrays of 50 to 89 bytes fill the heap and become garbage on the next round, which gives
    // each full collection a reason to move objects.
    RunOk("globalThis.junk = Array.from({length: 1000}, (_, i) => new Uint8Array(50 + i % 40))");
    FullGC();
  }
  ASSERT_EQ(long_contents.length(), 80u);
  EXPECT_EQ(std::string(long_contents.data(), 80), std::string(80, '\7'));

  RunOk("new Uint8Array(globalThis.b = new ArrayBuffer(8)).set([1,2,3,4,5,6,7,8])");
  // The view starts at byte 2 and has three elements, so the bytes are 3, 4 and 5; its offset has
  // to be added to the start of the buffer.
  ViewContents window(Run("new Uint8Array(b, 2, 3)").ToLocalChecked());
  ASSERT_EQ(window.length(), 3u);
  EXPECT_EQ(std::string(window.data(), 3), "\3\4\5");
}

}  // namespace
}  // namespace fesk
