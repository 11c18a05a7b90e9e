// FormatString: the printf-like formatter of the runtime.
//
// The directive letter only chooses a rendering; how a value becomes text is
// decided by its C++ type, so no directive can read an argument as a type it
// does not have:
//   %d %i %s %u  the text form        %o  octal         %x  hexadecimal
//   %X           upper-cased hex      %p  pointer (pointers and texts only)
//   %%           one percent sign
// There are no widths, precisions or flags. The modifiers l, z and h may
// stand between % and the letter (so "%zu" and "%llx" read as usual) and are
// ignored. Text forms by type:
//   integers     decimal; octal and hex show the two's-complement pattern of
//                the argument's own width (int32_t -1 under %x is ffffffff)
//   bool         true/false; 1/0 under %o %x %X
//   enumerations their underlying integer
//   const char*  the text, "(null)" for a null pointer
//   char arrays, std::string, Utf8Text  the bytes (a std::string or Utf8Text
//                by its own length, so embedded NULs are printed)
//   other T*     true/false under %s, the address under %p
// Argument text is copied verbatim and never scanned for directives: outside
// text (a file name, a library message) must be an argument, never part of
// the format. A directive without an argument, an argument without a
// directive, or %p for a non-pointer is an assertion failure; an unknown
// directive letter prints as it stands and leaves its argument for the next.
#ifndef FESK_CORE_FORMATTER_H_
#define FESK_CORE_FORMATTER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "core/inline_buffer.h"

namespace fesk {

std::string FormatDecimal(int64_t value);
std::string FormatDecimal(uint64_t value);
std::string FormatOctal(uint64_t value);
std::string FormatHex(uint64_t value);
inline std::string IntToDecimalText(int32_t value) {
  return FormatDecimal(static_cast<int64_t>(value));
}
// The ASCII letters a-z upper-cased; every other byte unchanged.
std::string ToUpperAscii(const std::string& text);

namespace format_internal {

struct Arg {
  enum class Kind : uint8_t { kSigned, kUnsigned, kBool, kCString, kBytes, kPointer };
  Kind kind = Kind::kBool;
  bool pointer_form = false;  // whether %p accepts it
  uint8_t bits = 64;          // width of an integer
  union {
    int64_t s;
    uint64_t u;
    bool b;
    const char* text;
    const void* pointer;
  };
  size_t length = 0;  // for kBytes

  Arg() : u(0) {}
};

template <typename T>
Arg MakeArg(const T& value) {
  Arg arg;
  if constexpr (std::is_same_v<T, bool>) {
    arg.kind = Arg::Kind::kBool;
    arg.b = value;
  } else if constexpr (std::is_enum_v<T>) {
    return MakeArg(static_cast<std::underlying_type_t<T>>(value));
  } else if constexpr (std::is_integral_v<T>) {
    static_assert(!std::is_same_v<T, char> && !std::is_same_v<T, wchar_t> &&
                      !std::is_same_v<T, char16_t> && !std::is_same_v<T, char32_t>,
                  "a single character is not a FormatString argument");
    arg.bits = sizeof(T) * 8;
    if constexpr (std::is_signed_v<T>) {
      arg.kind = Arg::Kind::kSigned;
      arg.s = value;
    } else {
      arg.kind = Arg::Kind::kUnsigned;
      arg.u = value;
    }
  } else if constexpr (std::is_array_v<T>) {
    static_assert(std::is_same_v<std::remove_cv_t<std::remove_extent_t<T>>, char>,
                  "only character arrays can be FormatString arguments");
    arg.kind = Arg::Kind::kCString;
    arg.text = value;
  } else if constexpr (std::is_pointer_v<T>) {
    using Pointee = std::remove_cv_t<std::remove_pointer_t<T>>;
    arg.pointer_form = true;
    if constexpr (std::is_same_v<Pointee, char>) {
      arg.kind = Arg::Kind::kCString;
      arg.text = value;
    } else if constexpr (std::is_function_v<Pointee>) {
      arg.kind = Arg::Kind::kPointer;
      arg.pointer = reinterpret_cast<const void*>(value);
    } else {
      arg.kind = Arg::Kind::kPointer;
      arg.pointer = value;
    }
  } else if constexpr (std::is_same_v<T, std::string>) {
    arg.kind = Arg::Kind::kBytes;
    arg.text = value.data();
    arg.length = value.size();
  } else if constexpr (std::is_base_of_v<InlineBuffer<char, kInlineTextLength>, T>) {
    arg.kind = Arg::Kind::kBytes;
    arg.text = value.out();
    arg.length = value.out() != nullptr ? value.length() : 0;
  } else {
    static_assert(sizeof(T) == 0, "this type is not a FormatString argument");
  }
  return arg;
}

std::string Format(const char* format, const Arg* args, size_t count);

}  // namespace format_internal

template <typename... Args>
std::string FormatString(const char* format, const Args&... args) {
  const format_internal::Arg list[] = {format_internal::Arg(),
                                       format_internal::MakeArg(args)...};
  return format_internal::Format(format, list + 1, sizeof...(Args));
}

}  // namespace fesk

#endif  // FESK_CORE_FORMATTER_H_
