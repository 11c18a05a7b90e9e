/*
 * Checks the text formatter by comparing a table of finished strings with their expected text,
 * then its number helpers, then the mismatches that must end the process. Rendering follows the
 * type of the argument more than the directive letter, so the table pairs the kinds of argument
 * with several directives. The fatal cases run in child processes through the death test fixture.
 */
#include "core/formatter.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>

#include "core/death_test.h"

namespace fesk {
namespace {

enum class Color : uint8_t { kRed = 2 };
// The signed underlying type matters: -1 printed under x becomes ffffffff, the 32-bit pattern.
enum Plain : int32_t { kMinusOne = -1 };

// The result is computed while the table is being built, so an assertion failure inside
// FormatString ends the test before the loop can name the case.
struct Case {
  const char* what;
  std::string result;
  std::string expected;
};

TEST(FormatString, RendersEachKindUnderEachDirective) {
  const char* null_text = nullptr;
  const char* text = "abc\xc3\xa9";
  int object = 0;
  int* null_object = nullptr;
  char array[8] = "arr";
  char pointer_text[32];
  // The expected address is rendered by snprintf, so %p has to agree with the C library's
  // notation.
  snprintf(pointer_text, sizeof(pointer_text), "%p", static_cast<void*>(&object));
  // The explicit length keeps the byte after the NUL; construction from the bare literal would
  // stop at "a".
  std::string with_nul("a\0b", 3);
  char text_address[32];
  snprintf(text_address, sizeof(text_address), "%p", static_cast<const void*>(text));

  // Negative numbers under x and o show the bit pattern of their own width: int32_t -8 is 2 to the
  // power 32 minus 8, or 37777777770 in octal. An unknown directive consumes no argument, so
  // "%c%d" with 5 gives "%c5": the 5 waits for %d. In "%lq%d" the l is skipped as a modifier
  // first, which leaves "%q5".
  const Case cases[] = {
      {"no directive, no argument", FormatString("plain text"), "plain text"},
      {"doubled percent", FormatString("100%% sure %%"), "100% sure %"},
      {"doubled percent before an argument", FormatString("%%%d%%", 7), "%7%"},
      {"d i s u are one directive", FormatString("%d %i %s %u", 1, 2, 3, 4), "1 2 3 4"},
      {"modifiers are skipped", FormatString("%zu %llx %hd", size_t{5}, 255ull, int16_t{-3}),
       "5 ff -3"},
      {"unsigned 255", FormatString("%d %o %x %X", 255u, uint8_t{255}, uint16_t{255}, 255ull),
       "255 377 ff FF"},
      {"unsigned 16-bit octal", FormatString("%o", uint16_t{65535}), "177777"},
      {"negative under d and u", FormatString("%d %u", -5, -5), "-5 -5"},
      {"negative 32-bit under x uses 32 bits", FormatString("%x %o", -1, int32_t{-8}),
       "ffffffff 37777777770"},
      {"negative 64-bit under x uses 64 bits", FormatString("%x", int64_t{-1}),
       "ffffffffffffffff"},
      {"most negative 32-bit", FormatString("%d", INT32_MIN), "-2147483648"},
      {"most negative 64-bit", FormatString("%d", INT64_MIN), "-9223372036854775808"},
      {"largest unsigned 64-bit", FormatString("%d", UINT64_MAX), "18446744073709551615"},
      {"zero", FormatString("%d %o %x", 0, 0u, int64_t{0}), "0 0 0"},
      {"bool", FormatString("%s %d %o %x %X", true, true, true, false, true),
       "true true 1 0 1"},
      {"enumeration prints its value", FormatString("%d %x", Color::kRed, kMinusOne),
       "2 ffffffff"},
      {"null text", FormatString("%d %s %o %x %X", null_text, null_text, null_text, null_text,
                                 null_text),
       "(null) (null) (null) (null) (NULL)"},
      {"text under x unchanged, under X upper-cased ASCII only",
       FormatString("%x %X", text, text), "abc\xc3\xa9 ABC\xc3\xa9"},
      {"text under p is its address", FormatString("%p", text), text_address},
      {"null text under p", FormatString("%p", null_text), "(nil)"},
      {"character array", FormatString("[%s]", array), "[arr]"},
      {"string literal", FormatString("[%s]", "lit"), "[lit]"},
      {"owned string keeps embedded NUL", FormatString("%s", with_nul), with_nul},
      {"other pointer", FormatString("%s %s %p", &object, null_object, &object),
       "true false " + std::string(pointer_text)},
      {"unknown directive prints itself and keeps its argument", FormatString("%c%d", 5),
       "%c5"},
      {"unknown directive drops skipped modifiers", FormatString("%lq%d", 5), "%q5"},
      {"percent inside an argument is not a directive", FormatString("%s/%d", "a%db%s", 9),
       "a%db%s/9"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
}

TEST(FormatString, NumberHelpers) {
  EXPECT_EQ(FormatDecimal(int64_t{0}), "0");
  // 64 bits are 21 octal digits of three bits and one bit left over, hence a 1 followed by 21
  // sevens.
  EXPECT_EQ(FormatOctal(uint64_t{UINT64_MAX}), "1777777777777777777777");
  EXPECT_EQ(FormatHex(uint64_t{0xabcdef}), "abcdef");
  // The magnitude 2147483648 does not fit in int32_t, so simply negating the value would overflow.
  EXPECT_EQ(IntToDecimalText(INT32_MIN), "-2147483648");
  // The byte above 0x7f passes through unchanged, which keeps UTF-8 sequences intact.
  EXPECT_EQ(ToUpperAscii("a\xe9z-"), "A\xe9Z-");
}

using FormatStringDeathTest = DeathTest;

TEST_F(FormatStringDeathTest, MismatchesAreAssertionFailures) {
  struct Death {
    const char* what;
    std::function<void()> format;
  };
  // Arguments and directives must match exactly in number. A doubled percent takes no argument, a
  // percent at the end is an error even after a satisfied %d, and "%l%" does not count as a
  // doubled percent.
  const Death deaths[] = {
      {"argument without directive", [] { FormatString("none", 1); }},
      {"doubled percent leaves the argument over", [] { FormatString("%%", 1); }},
      {"directive without argument", [] { FormatString("%d"); }},
      {"lone percent at the end", [] { FormatString("100%"); }},
      {"lone percent at the end with an argument", [] { FormatString("%d%", 1, 2); }},
      {"modifier before percent without argument", [] { FormatString("%l%"); }},
      {"p for an integer", [] { FormatString("%p", 1); }},
      {"p for a character array", [] {
         // A character array is refused under p, although the table above accepts a const char
         // pointer there.
         char array[4] = "abc";
         FormatString("%p", array);
       }},
  };
  for (const Death& death : deaths) {
    // The statement runs in a child process, which must exit by itself with the expected status
    // and print the assertion text to stderr. Death by a signal would not satisfy ExitedWithCode.
    EXPECT_EXIT(death.format(), ExitedWithAbortStatus(), "Assertion failed") << death.what;
  }
}

}  // namespace
}  // namespace fesk
