// JsonEmitter: the streaming JSON writer of diagnostic reports. It writes
// member by member straight onto an output stream, keeping only the depth
// and whether a comma is due, in an indented form (two blanks a level, ": "
// between key and value, every item on its own line) or a compact one (no
// line feed, indentation or blank).
//
// Easy to get wrong: closing the outermost object ends the text with a line
// feed even in the compact form, while closing an array never writes one.
// A non-compact document begins with a line feed (the separator before its
// opening brace). Control bytes are escaped in the six-character form with
// lower-case hexadecimal digits; every other byte, UTF-8 sequences
// included, passes unchanged.
#ifndef FESK_DIAGNOSTICS_JSON_EMITTER_H_
#define FESK_DIAGNOSTICS_JSON_EMITTER_H_

#include <cstdint>
#include <ostream>
#include <string>

namespace fesk {

// The body of a JSON string holding `text`'s bytes.
std::string EscapeJsonString(const std::string& text);

// `text` with `blanks` blanks before every line, the segment after a final
// line feed included; unchanged when `blanks` is 0 or less.
std::string ReindentText(const std::string& text, int blanks);

class JsonEmitter {
 public:
  struct Null {};

  JsonEmitter(std::ostream* out, bool compact) : out_(out), compact_(compact) {}

  void OpenDocument() { OpenContainer(nullptr, '{'); }
  void CloseDocument() { CloseObject(); }
  void OpenObject(const char* key) { OpenContainer(key, '{'); }
  // An object as an element of an array.
  void OpenObjectElement() { OpenContainer(nullptr, '{'); }
  void CloseObject();
  void OpenArray(const char* key) { OpenContainer(key, '['); }
  void CloseArray();

  template <typename T>
  void Member(const char* key, const T& value) {
    WriteSeparator();
    WriteKeyPrefix(key);
    WriteValue(value);
    state_ = kAfterValue;
  }
  template <typename T>
  void Element(const T& value) {
    WriteSeparator();
    WriteValue(value);
    state_ = kAfterValue;
  }
  // A finished JSON text as an element, re-indented to the current depth.
  void RawElement(const std::string& text);

  int indent() const { return indent_; }

 private:
  enum State { kFirst = 0, kAfterValue = 1 };

  void OpenContainer(const char* key, char bracket);
  void WriteSeparator();
  void WriteIndent();
  void WriteKeyPrefix(const char* key);
  void WriteQuoted(const std::string& text);

  void WriteValue(int32_t value) { *out_ << value; }
  void WriteValue(uint32_t value) { *out_ << value; }
  void WriteValue(int64_t value) { *out_ << value; }
  void WriteValue(uint64_t value) { *out_ << value; }
  void WriteValue(double value) { *out_ << value; }
  void WriteValue(bool value) { *out_ << (value ? "true" : "false"); }
  void WriteValue(const Null&) { *out_ << "null"; }
  void WriteValue(const std::string& value) { WriteQuoted(value); }
  void WriteValue(const char* value) { WriteQuoted(value); }
  template <size_t N>
  void WriteValue(const char (&value)[N]) {
    WriteQuoted(value);
  }

  std::ostream* out_;
  bool compact_;
  int32_t indent_ = 0;
  int32_t state_ = kFirst;
};

}  // namespace fesk

#endif  // FESK_DIAGNOSTICS_JSON_EMITTER_H_
