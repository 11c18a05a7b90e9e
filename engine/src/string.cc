// Strings: creation from UTF-8, Latin-1 and UTF-16, lengths and writing out.
//
// The engine's strings are Latin-1 or UTF-16 inside. UTF-8 input is decoded
// with invalid sequences replaced by U+FFFD; lone surrogates written out as
// UTF-8 become U+FFFD too (3 bytes), so Utf8Length and WriteUtf8 agree.
#include "internal.h"

namespace engine {
namespace internal {

JSString* NewStringUtf8(JSContext* cx, const char* data, size_t length) {
  return JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(data, length));
}

std::string ToUtf8(JSContext* cx, JSString* str) {
  JS::RootedString rooted(cx, str);
  JS::UniqueChars chars = JS_EncodeStringToUTF8(cx, rooted);
  if (!chars) {
    JS_ClearPendingException(cx);
    return std::string();
  }
  return std::string(chars.get());
}

}  // namespace internal

using internal::IsolateImpl;

MaybeLocal<String> String::NewFromUtf8(Isolate* isolate, const char* data,
                                       NewStringType type, int length) {
  IsolateImpl* iso = IsolateImpl::From(isolate);
  size_t len = length < 0 ? strlen(data) : static_cast<size_t>(length);
  JSString* str = internal::NewStringUtf8(iso->cx, data, len);
  if (str == nullptr) {
    internal::ReportFailure(iso);
    return MaybeLocal<String>();
  }
  if (type == NewStringType::kInternalized) {
    JS::RootedString rooted(iso->cx, str);
    JS::RootedId id(iso->cx);
    if (!JS_StringToId(iso->cx, rooted, &id)) {
      internal::ReportFailure(iso);
      return MaybeLocal<String>();
    }
    str = id.toString();
  }
  return internal::L<String>(iso, JS::StringValue(str));
}

Local<String> String::Empty(Isolate* isolate) {
  IsolateImpl* iso = IsolateImpl::From(isolate);
  return internal::L<String>(iso, JS_GetEmptyStringValue(iso->cx));
}

int String::Length() const { return static_cast<int>(JS::GetStringLength(internal::Str(this))); }

String::Utf8Value::Utf8Value(Isolate* isolate, Local<engine::Value> value)
    : str_(nullptr), length_(0) {
  if (value.IsEmpty()) return;
  IsolateImpl* iso = IsolateImpl::From(isolate);
  JSContext* cx = iso->cx;
  JS::RootedString str(cx, JS::ToString(cx, internal::HV(value)));
  if (!str) {
    internal::ReportFailure(iso);
    return;
  }
  JS::UniqueChars chars = JS_EncodeStringToUTF8(cx, str);
  if (!chars) {
    internal::ReportFailure(iso);
    return;
  }
  length_ = static_cast<int>(strlen(chars.get()));
  str_ = static_cast<char*>(malloc(length_ + 1));
  memcpy(str_, chars.get(), length_ + 1);
}

String::Utf8Value::~Utf8Value() { free(str_); }

}  // namespace engine
