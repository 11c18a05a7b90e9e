// The JSON writer of diagnostic reports; see json_emitter.h.
#include "diagnostics/json_emitter.h"

namespace fesk {

namespace {

// The two-character escape of `byte`, or 0 when it has none.
char ShortEscape(unsigned char byte) {
  switch (byte) {
    case '"': return '"';
    case '\\': return '\\';
    case '\b': return 'b';
    case '\t': return 't';
    case '\n': return 'n';
    case '\f': return 'f';
    case '\r': return 'r';
    default: return 0;
  }
}

}  // namespace

// Unescaped bytes are copied in runs: run_start is the index after the last escaped byte, and each
// escape first flushes the run before it. For a, line feed, b the loop appends a and the
// two-character escape, sets run_start to 2, and the final append adds b.
std::string EscapeJsonString(const std::string& text) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string escaped;
  size_t run_start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative without this cast, fall
    // below 0x20 and be escaped.
    const auto byte = static_cast<unsigned char>(text[i]);
    const char short_escape = ShortEscape(byte);
    if (short_escape == 0 && byte >= 0x20) continue;
    escaped.append(text, run_start, i - run_start);
    run_start = i + 1;
    if (short_escape != 0) {
      escaped += '\\';
      escaped += short_escape;
    } else {
      // Only bytes below 0x20 get here, so the first two hexadecimal digits are always 00; byte
      // 0x1f adds 1 and f.
      escaped += "\\u00";
      escaped += kHexDigits[byte >> 4];
      escaped += kHexDigits[byte & 0xf];
    }
  }
  // Zero means that nothing was escaped, since even an escape at index 0 sets run_start to 1.
  if (run_start == 0) return text;
  escaped.append(text, run_start, std::string::npos);
  return escaped;
}

std::string ReindentText(const std::string& text, int blanks) {
  if (blanks <= 0) return text;
  const std::string prefix(static_cast<size_t>(blanks), ' ');
  std::string result;
  size_t position = 0;
  for (;;) {
    size_t line_feed = text.find('\n', position);
    result += prefix;
    if (line_feed == std::string::npos) {
      result.append(text, position, std::string::npos);
      return result;
    }
    result.append(text, position, line_feed + 1 - position);
    position = line_feed + 1;
  }
}

void JsonEmitter::OpenContainer(const char* key, char bracket) {
  WriteSeparator();
  if (key != nullptr) WriteKeyPrefix(key);
  *out_ << bracket;
  // The depth grows in the compact form too, because CloseObject recognises the outermost object
  // by a depth of 0.
  indent_ += 2;
  state_ = kFirst;
}

void JsonEmitter::CloseObject() {
  if (!compact_) *out_ << '\n';
  indent_ -= 2;
  WriteIndent();
  *out_ << '}';
  if (indent_ == 0) *out_ << '\n';
  // The closed object is itself a value of its parent, so one state field serves every depth
  // without a stack.
  state_ = kAfterValue;
}

void JsonEmitter::CloseArray() {
  if (!compact_) *out_ << '\n';
  indent_ -= 2;
  WriteIndent();
  *out_ << ']';
  state_ = kAfterValue;
}

void JsonEmitter::RawElement(const std::string& text) {
  WriteSeparator();
  // An indented document begins and ends with a line feed; the separator
  // has indented the first line already.
  const size_t first = text.find_first_not_of('\n');
  const size_t last = text.find_last_not_of('\n');
  // For a line feed, {} and a line feed, first is 1 and last is 2, which keeps two characters.
  const std::string body = first == std::string::npos ? "" : text.substr(first, last + 1 - first);
  *out_ << ReindentText(body, indent_).substr(static_cast<size_t>(indent_ > 0 ? indent_ : 0));
  state_ = kAfterValue;
}

void JsonEmitter::WriteSeparator() {
  if (state_ == kAfterValue) *out_ << ',';
  if (!compact_) *out_ << '\n';
  WriteIndent();
}

void JsonEmitter::WriteIndent() {
  if (compact_) return;
  for (int32_t i = 0; i < indent_; ++i) *out_ << ' ';
}

void JsonEmitter::WriteKeyPrefix(const char* key) {
  WriteQuoted(key);
  *out_ << ':';
  if (!compact_) *out_ << ' ';
}

void JsonEmitter::WriteQuoted(const std::string& text) {
  *out_ << '"' << EscapeJsonString(text) << '"';
}

}  // namespace fesk
