// TraceArgValue: a structured argument of a trace event, written as compact
// JSON while it is filled. The root is a dictionary; the caller keeps the
// nesting balanced (every Begin has its End, arrays hold only strings), and
// nothing checks it. Member names are program literals and are written
// without escaping; string values are quoted by QuoteTraceString.
//
// QuoteTraceString turns UTF-8 into a JSON string literal: ill-formed UTF-8
// becomes U+FFFD (one per maximal ill-formed prefix), every character
// outside printable ASCII is written as \uXXXX with upper-case hex digits
// (characters above U+FFFF as their surrogate pair), and the solidus is not
// escaped.
#ifndef FESK_CORE_TRACE_ARG_VALUE_H_
#define FESK_CORE_TRACE_ARG_VALUE_H_

#include <cstdint>
#include <memory>
#include <string>

namespace fesk {

// A trace-event argument that writes itself as JSON when the event is
// written out; the trace controller keeps it with its event.
class TraceStructuredValue {
 public:
  virtual ~TraceStructuredValue() = default;
  virtual void AppendJson(std::string* out) const = 0;
};

class TraceArgValue final : public TraceStructuredValue {
 public:
  static std::unique_ptr<TraceArgValue> Create();

  void SetInteger(const char* name, int32_t value);
  void SetString(const char* name, const char* value);
  void BeginDictionary(const char* name);
  void BeginArray(const char* name);
  void EndDictionary();
  void EndArray();
  // One string element of the array being written.
  void AppendString(const char* value);

  // Appends "{", the members and "}"; the value itself is not changed.
  void AppendJson(std::string* out) const override;

 private:
  TraceArgValue() = default;
  void WriteName(const char* name);

  std::string text_;
  bool first_item_ = true;
};

std::string QuoteTraceString(const char* text);

}  // namespace fesk

#endif  // FESK_CORE_TRACE_ARG_VALUE_H_
