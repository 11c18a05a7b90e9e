// The formatter's one loop over the format, and the number helpers.
//
// The scan never reads past the format's NUL: the NUL is neither a modifier
// nor a directive letter, so a lone % at the end is an unknown directive.
// With no argument left, a % must be doubled; modifiers are not skipped
// there, so "%l%" without an argument is a directive without argument.
#include "core/formatter.h"

#include <cstdio>
#include <cstring>

#include "core/assert.h"

namespace fesk {

namespace {

constexpr char kDigits[] = "0123456789abcdef";

std::string Digits(uint64_t value, unsigned base) {
  char buffer[64];
  size_t position = sizeof(buffer);
  do {
    buffer[--position] = kDigits[value % base];
    value /= base;
  } while (value != 0);
  return std::string(buffer + position, sizeof(buffer) - position);
}

bool IsModifier(char c) { return c == 'l' || c == 'z' || c == 'h'; }

using format_internal::Arg;

// The integer's two's-complement pattern at its own width.
uint64_t Pattern(const Arg& arg) {
  if (arg.kind == Arg::Kind::kSigned && arg.bits < 64) {
    return static_cast<uint64_t>(arg.s) & ((uint64_t{1} << arg.bits) - 1);
  }
  return arg.u;
}

std::string TextForm(const Arg& arg) {
  switch (arg.kind) {
    case Arg::Kind::kSigned:
      return FormatDecimal(arg.s);
    case Arg::Kind::kUnsigned:
      return FormatDecimal(arg.u);
    case Arg::Kind::kBool:
      return arg.b ? "true" : "false";
    case Arg::Kind::kCString:
      return arg.text != nullptr ? std::string(arg.text) : std::string("(null)");
    case Arg::Kind::kBytes:
      return std::string(arg.text != nullptr ? arg.text : "", arg.length);
    case Arg::Kind::kPointer:
      return arg.pointer != nullptr ? "true" : "false";
  }
  UNREACHABLE();
}

bool IsNumber(const Arg& arg) {
  return arg.kind == Arg::Kind::kSigned || arg.kind == Arg::Kind::kUnsigned;
}

std::string Render(const Arg& arg, char directive) {
  switch (directive) {
    case 'o':
      if (IsNumber(arg)) return FormatOctal(Pattern(arg));
      if (arg.kind == Arg::Kind::kBool) return arg.b ? "1" : "0";
      return TextForm(arg);
    case 'x':
    case 'X': {
      std::string text;
      if (IsNumber(arg)) {
        text = FormatHex(Pattern(arg));
      } else if (arg.kind == Arg::Kind::kBool) {
        return arg.b ? "1" : "0";
      } else {
        text = TextForm(arg);
      }
      return directive == 'X' ? ToUpperAscii(text) : text;
    }
    case 'p': {
      if (!arg.pointer_form) CHECK_FAILED("%p given an argument that is not a pointer");
      const void* pointer = arg.kind == Arg::Kind::kCString ? arg.text : arg.pointer;
      char buffer[20];
      int written = snprintf(buffer, sizeof(buffer), "%p", pointer);
      CHECK_GE(written, 0);
      return buffer;
    }
    default:
      return TextForm(arg);
  }
}

}  // namespace

std::string FormatDecimal(int64_t value) {
  if (value >= 0) return Digits(static_cast<uint64_t>(value), 10);
  // The magnitude in unsigned arithmetic, so the most negative value works.
  return "-" + Digits(0 - static_cast<uint64_t>(value), 10);
}

std::string FormatDecimal(uint64_t value) { return Digits(value, 10); }
std::string FormatOctal(uint64_t value) { return Digits(value, 8); }
std::string FormatHex(uint64_t value) { return Digits(value, 16); }

std::string ToUpperAscii(const std::string& text) {
  std::string upper = text;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

namespace format_internal {

std::string Format(const char* format, const Arg* args, size_t count) {
  std::string result;
  const char* rest = format;
  size_t next = 0;
  while (next < count) {
    const char* percent = strchr(rest, '%');
    if (percent == nullptr) CHECK_FAILED("FormatString argument without a directive");
    result.append(rest, percent - rest);
    const char* directive = percent + 1;
    while (IsModifier(*directive)) ++directive;
    switch (*directive) {
      case '%':
        result += '%';
        rest = directive + 1;
        break;
      case 'd': case 'i': case 's': case 'u': case 'o': case 'x': case 'X': case 'p':
        result += Render(args[next++], *directive);
        rest = directive + 1;
        break;
      default:
        // Not a directive: the % stands for itself, the letter is read again
        // as ordinary text and the argument waits for the next directive.
        result += '%';
        rest = directive;
        break;
    }
  }
  for (;;) {
    const char* percent = strchr(rest, '%');
    if (percent == nullptr) break;
    if (percent[1] != '%') CHECK_FAILED("FormatString directive without an argument");
    result.append(rest, percent + 1 - rest);
    rest = percent + 2;
  }
  result += rest;
  return result;
}

}  // namespace format_internal

}  // namespace fesk
