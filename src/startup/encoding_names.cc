// The table of encoding names. Case is folded for ASCII letters only, never
// through the locale, so a name means the same under every locale setting.
#include "startup/encoding_names.h"

#include <cstring>

#include "core/value_bytes.h"

namespace fesk {
namespace {

struct EncodingName {
  const char* name;  // lower case
  ByteEncoding encoding;
};

constexpr EncodingName kEncodingNames[] = {
    {"utf8", kUtf8},     {"utf-8", kUtf8},      {"ucs2", kUcs2},
    {"ucs-2", kUcs2},    {"utf16le", kUcs2},    {"utf-16le", kUcs2},
    {"latin1", kLatin1}, {"binary", kLatin1},   {"buffer", kBuffer},
    {"base64", kBase64}, {"base64url", kBase64Url}, {"ascii", kAscii},
    {"hex", kHex},
};

char FoldAsciiCase(char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// Equal ignoring ASCII letter case; `lower` is in lower case already.
bool EqualsFolded(const char* text, const char* lower) {
  for (;; ++text, ++lower) {
    if (FoldAsciiCase(*text) != *lower) return false;
    if (*lower == '\0') return true;
  }
}

}  // namespace

ByteEncoding ParseEncodingName(const char* name, ByteEncoding defaultEncoding) {
  for (const EncodingName& entry : kEncodingNames) {
    if (EqualsFolded(name, entry.name)) return entry.encoding;
  }
  return defaultEncoding;
}

ByteEncoding ParseEncodingArg(engine::Isolate* isolate, engine::Local<engine::Value> value,
                              ByteEncoding defaultEncoding) {
  if (!value->IsString()) return defaultEncoding;
  // No name is this long; a long text is not converted at all.
  if (value.As<engine::String>()->Length() > 16) return defaultEncoding;
  Utf8Text name(isolate, value);
  if (*name == nullptr || strlen(*name) != name.length()) return defaultEncoding;
  return ParseEncodingName(*name, defaultEncoding);
}

}  // namespace fesk
