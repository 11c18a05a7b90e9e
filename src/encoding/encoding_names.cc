// The table of encoding names. Case is folded for ASCII letters only, never
// through the locale, so a name means the same under every locale setting.
#include "encoding/encoding_names.h"

#include <cstring>

#include "core/assert.h"
#include "core/value_bytes.h"
#include "encoding/byte_encoding.h"

namespace fesk {
namespace {

// Turns encoding names into their numbers and gives native callers a direct way to the byte
// encodings. ParseEncodingArg screens a script value and hands its text to ParseEncodingName,
// which scans the table below; what matches nothing yields the caller's default, not an error. The
// size, write and encode functions open a handle scope of their own and pass the work on,
// differing in how failure comes back: -1, 0 bytes or a fatal error.
struct EncodingName {
  const char* name;  // lower case
  ByteEncoding encoding;
};

// Entries must be in lower case, since only the caller's text is folded. A name longer than 16
// characters would be out of ParseEncodingArg's reach.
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
    // Testing for a mismatch first keeps both pointers inside their texts: "utf" against "utf8"
    // ends here, comparing '\0' with '8'.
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
  // strlen stops at the first zero byte, so a string such as "hex", zero, "x" (3 against a length
  // of 5) gives the default instead of passing for "hex".
  if (*name == nullptr || strlen(*name) != name.length()) return defaultEncoding;
  return ParseEncodingName(*name, defaultEncoding);
}

long EncodedByteSize(engine::Isolate* isolate, engine::Local<engine::Value> value,
                     ByteEncoding encoding) {
  engine::HandleScope scope(isolate);
  size_t size;
  if (!EncodedSize(isolate, value, encoding).To(&size)) return -1;
  return static_cast<long>(size);
}

size_t WriteEncodedBytes(engine::Isolate* isolate, char* buffer, size_t length,
                         engine::Local<engine::Value> value, ByteEncoding encoding) {
  engine::HandleScope scope(isolate);
  if (value->IsArrayBufferView()) {
    return value.As<engine::ArrayBufferView>()->CopyContents(buffer, length);
  }
  engine::Local<engine::String> string;
  // For an object this can run script, which may throw; the 0 returned then looks the same as that
  // of an empty string.
  if (!value->ToString(isolate->GetCurrentContext()).ToLocal(&string)) return 0;
  return WriteString(isolate, buffer, length, string, encoding);
}

engine::Local<engine::Value> EncodeBytesAsValue(engine::Isolate* isolate, const char* bytes,
                                                size_t length, ByteEncoding encoding) {
  CHECK_NE(encoding, kUcs2);
  engine::EscapableHandleScope scope(isolate);
  engine::Local<engine::Value> error;
  engine::Local<engine::Value> value;
  // The error value goes unread, because a failure here is fatal.
  if (!EncodeBytes(isolate, bytes, length, encoding, &error).ToLocal(&value)) {
    FatalError("EncodeBytesAsValue", "the bytes could not be made into a value");
  }
  return scope.Escape(value);
}

engine::Local<engine::String> EncodeUnitsAsValue(engine::Isolate* isolate, const uint16_t* units,
                                                 size_t count) {
  engine::EscapableHandleScope scope(isolate);
  engine::Local<engine::Value> error;
  engine::Local<engine::Value> value;
  if (!EncodeTwoByte(isolate, units, count, &error).ToLocal(&value)) {
    FatalError("EncodeUnitsAsValue", "the text could not be made into a string");
  }
  return scope.Escape(value.As<engine::String>());
}

}  // namespace fesk
