// TraceArgValue and the JSON quoting of trace texts.
//
// The UTF-8 decoder accepts exactly the well-formed sequences (no overlong
// forms, no encoded surrogates, nothing above U+10FFFF). An ill-formed
// sequence ends at the first byte that cannot continue it; that byte is read
// again as the start of the next sequence.
#include "core/trace_arg_value.h"

#include <cstring>

#include "core/formatter.h"

namespace fesk {

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

bool IsTrail(uint8_t byte) { return byte >= 0x80 && byte <= 0xBF; }

// Decodes one code point at text[*position], advancing the position.
uint32_t DecodeUtf8(const uint8_t* text, size_t length, size_t* position) {
  size_t i = *position;
  uint8_t lead = text[i++];
  if (lead < 0x80) {
    *position = i;
    return lead;
  }
  int trail_count;
  // These bounds apply to the first trail byte only; later ones take the full range 80 to BF.
  uint8_t second_low = 0x80, second_high = 0xBF;
  uint32_t code_point;
  if (lead >= 0xC2 && lead <= 0xDF) {
    trail_count = 1;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trail_count = 2;
    code_point = lead & 0x0F;
    // After E0, a second byte below A0 would encode a value under U+0800 (overlong); after ED, one
    // above 9F would encode a surrogate.
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trail_count = 3;
    code_point = lead & 0x07;
    // F0 followed by less than 90 would fall below U+10000, and F4 followed by more than 8F would
    // exceed U+10FFFF.
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;
  } else {
    *position = i;
    // Stray trail bytes, C0, C1 and F5 to FF land here, and each is used up alone.
    return kReplacement;
  }
  for (int n = 0; n < trail_count; ++n) {
    bool valid = i < length && (n == 0 ? text[i] >= second_low && text[i] <= second_high
                                       : IsTrail(text[i]));
    // The offending byte is not consumed: E2 82 41 yields one U+FFFD for E2 82, then 'A'.
    if (!valid) {
      *position = i;
      return kReplacement;
    }
    // For E2 82 AC the value grows from 2 to 0x82 to 0x20AC.
    code_point = (code_point << 6) | (text[i++] & 0x3F);
  }
  *position = i;
  return code_point;
}

void AppendEscape(std::string* out, uint32_t unit) {
  static const char kHex[] = "0123456789ABCDEF";
  char escape[6] = {'\\', 'u', kHex[(unit >> 12) & 0xF], kHex[(unit >> 8) & 0xF],
                    kHex[(unit >> 4) & 0xF], kHex[unit & 0xF]};
  out->append(escape, sizeof(escape));
}

}  // namespace

std::string QuoteTraceString(const char* text) {
  std::string out = "\"";
  const auto* bytes = reinterpret_cast<const uint8_t*>(text);
  const size_t length = strlen(text);
  size_t position = 0;
  while (position < length) {
    // Each call consumes at least the lead byte, so the loop ends.
    uint32_t code_point = DecodeUtf8(bytes, length, &position);
    switch (code_point) {
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (code_point >= 0x20 && code_point <= 0x7E) {
          out += static_cast<char>(code_point);
        } else if (code_point <= 0xFFFF) {
          AppendEscape(&out, code_point);
        } else {
          // U+1F600 has offset 0xF600, whose upper bits 0x3D give D83D and whose low ten bits
          // 0x200 give DE00.
          uint32_t offset = code_point - 0x10000;
          AppendEscape(&out, 0xD800 + (offset >> 10));
          AppendEscape(&out, 0xDC00 + (offset & 0x3FF));
        }
    }
  }
  out += '"';
  return out;
}

std::unique_ptr<TraceArgValue> TraceArgValue::Create() {
  return std::unique_ptr<TraceArgValue>(new TraceArgValue());
}

// One flag serves all nesting levels: a Begin sets it for the new container and an End clears it,
// since the closed container is itself an item of its parent.
void TraceArgValue::WriteName(const char* name) {
  if (first_item_) {
    first_item_ = false;
  } else {
    text_ += ',';
  }
  text_ += '"';
  text_ += name;
  text_ += "\":";
}

void TraceArgValue::SetInteger(const char* name, int32_t value) {
  WriteName(name);
  text_ += IntToDecimalText(value);
}

void TraceArgValue::SetString(const char* name, const char* value) {
  WriteName(name);
  text_ += QuoteTraceString(value);
}

void TraceArgValue::BeginDictionary(const char* name) {
  WriteName(name);
  text_ += '{';
  first_item_ = true;
}

void TraceArgValue::BeginArray(const char* name) {
  WriteName(name);
  text_ += '[';
  first_item_ = true;
}

void TraceArgValue::EndDictionary() {
  text_ += '}';
  // This holds for an empty dictionary too: after "a":{} the next member still needs its comma.
  first_item_ = false;
}

void TraceArgValue::EndArray() {
  text_ += ']';
  first_item_ = false;
}

void TraceArgValue::AppendString(const char* value) {
  // Array elements have no name, so the comma is handled here instead of in WriteName.
  if (!first_item_) text_ += ',';
  first_item_ = false;
  text_ += QuoteTraceString(value);
}

// text_ holds the members without the root's braces, so a value never filled is written as {}.
void TraceArgValue::AppendJson(std::string* out) const {
  *out += '{';
  *out += text_;
  *out += '}';
}

}  // namespace fesk
