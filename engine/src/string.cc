// Strings: creation from UTF-8, Latin-1 and UTF-16, external strings,
// lengths and writing out.
//
// The engine's strings are Latin-1 or UTF-16 inside. UTF-8 input is decoded
// here, not by the engine, so that every invalid sequence becomes U+FFFD by
// the maximal-subpart rule (the engine's lossy decoder counts differently).
// Going the other way, a lone surrogate becomes U+FFFD (3 bytes), so
// Utf8Length, WriteUtf8, Utf8Value and ToUtf8 always agree.
//
// Easy to get wrong:
//  - Texts longer than String::kMaxLength code units are refused with a
//    RangeError before the engine sees them; nothing here may crash on size.
//  - An external two-byte string's resource is disposed exactly once, after
//    the engine collected the string (at the latest when the isolate goes).
//    The engine finalises such strings on its helper threads, so the
//    finaliser only queues the resource; Dispose runs on the isolate's thread
//    at the end of a collection (or at the next external string's creation)
//    and must not run script. Helper threads may still be finalising when a
//    collection ends, so a resource can wait for the next one. A creation that fails leaves the resource with
//    the caller. One-byte "external" texts are copied (the engine has none)
//    and disposed at once.
//  - NewOneByteFilled hands the engine memory of its string arena
//    (JS_string_malloc), which JS_NewLatin1String takes over (and frees
//    itself when it fails); ReadFlat gives the flat characters under a
//    no-collection guard, so its callback must not call into the engine.
//  - WriteUtf8 writes whole characters only, and *nchars_ref counts UTF-16
//    code units read (a surrogate pair counts two), which is what a caller
//    needs to continue from where the write stopped.
//  - A string of 2^30 code units can need more than INT_MAX bytes as UTF-8,
//    which the int-sized interface cannot express. The UTF-8 forms stop at
//    INT_MAX bytes: Utf8Length saturates there, WriteUtf8 without a capacity
//    writes no more, so a buffer of Utf8Length bytes is always enough.
#include "value_internal.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

namespace engine {
namespace internal {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsLead(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsTrail(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Decodes UTF-8 the way the WHATWG decoder does, handing each code point to
// `emit`. A sequence that breaks off gives one U+FFFD for the bytes read so
// far; the byte that broke it starts the next sequence.
template <class Emit>
void DecodeUtf8(const uint8_t* s, size_t n, Emit&& emit) {
  size_t i = 0;
  while (i < n) {
    uint8_t b = s[i];
    if (b < 0x80) {
      emit(b);
      ++i;
      continue;
    }
    int need;
    uint32_t cp;
    uint8_t lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
      need = 2;
      cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
      need = 3;
      cp = b & 0x07;
    } else {
      emit(kReplacement);
      ++i;
      continue;
    }
    size_t j = i + 1;
    int got = 0;
    while (got < need && j < n && s[j] >= lo && s[j] <= hi) {
      cp = (cp << 6) | (s[j] & 0x3F);
      lo = 0x80;
      hi = 0xBF;
      ++j;
      ++got;
    }
    emit(got == need ? cp : kReplacement);
    i = j;
  }
}

// The most Latin-1 characters the engine keeps inside one string cell (a
// "fat inline" string on 64-bit builds), and how many such cells a text may
// take before one block of memory outside the heap is cheaper: a cell and a
// join each cost about a tenth of that block's allocation and later free.
constexpr size_t kCellLatin1 = 24;
constexpr size_t kMostCells = 4;

bool TooLong(JSContext* cx, size_t length) {
  if (length <= static_cast<size_t>(String::kMaxLength)) return false;
  ThrowRangeError(cx, "Invalid string length");
  return true;
}

JSString* NewLatin1(JSContext* cx, const JS::Latin1Char* chars, size_t length,
                    bool atomize) {
  if (TooLong(cx, length)) return nullptr;
  if (length == 0) return JS_GetEmptyString(cx);
  const char* bytes = reinterpret_cast<const char*>(chars);
  return atomize ? JS_AtomizeStringN(cx, bytes, length)
                 : JS_NewStringCopyN(cx, bytes, length);
}

JSString* NewTwoByte(JSContext* cx, const char16_t* chars, size_t length, bool atomize) {
  if (TooLong(cx, length)) return nullptr;
  if (length == 0) return JS_GetEmptyString(cx);
  return atomize ? JS_AtomizeUCStringN(cx, chars, length)
                 : JS_NewUCStringCopyN(cx, chars, length);
}

JSString* NewUtf8(JSContext* cx, const char* data, size_t length, bool atomize) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(data);
  size_t ascii = 0;
  while (ascii < length && s[ascii] < 0x80) ++ascii;
  if (ascii == length) {
    return NewLatin1(cx, reinterpret_cast<const JS::Latin1Char*>(data), length, atomize);
  }
  // Count first, so that an oversized text is refused before allocating.
  size_t units = 0;
  bool latin1 = true;
  DecodeUtf8(s, length, [&](uint32_t cp) {
    units += cp > 0xFFFF ? 2 : 1;
    if (cp > 0xFF) latin1 = false;
  });
  if (TooLong(cx, units)) return nullptr;
  if (latin1) {
    std::unique_ptr<JS::Latin1Char[]> buf(new JS::Latin1Char[units]);
    size_t k = 0;
    DecodeUtf8(s, length, [&](uint32_t cp) { buf[k++] = static_cast<JS::Latin1Char>(cp); });
    return NewLatin1(cx, buf.get(), units, atomize);
  }
  std::unique_ptr<char16_t[]> buf(new char16_t[units]);
  size_t k = 0;
  DecodeUtf8(s, length, [&](uint32_t cp) {
    if (cp > 0xFFFF) {
      cp -= 0x10000;
      buf[k++] = static_cast<char16_t>(0xD800 + (cp >> 10));
      buf[k++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      buf[k++] = static_cast<char16_t>(cp);
    }
  });
  return NewTwoByte(cx, buf.get(), units, atomize);
}

// Walks the string as UTF-8 characters: `emit(units, bytes, code_point)` for
// each, and stops early when it returns false.
template <class Emit>
void EachUtf8Char(const StringChars& chars, Emit&& emit) {
  size_t i = 0;
  while (i < chars.length) {
    uint32_t c = chars[i];
    int units = 1;
    if (IsLead(c) && i + 1 < chars.length && IsTrail(chars[i + 1])) {
      c = 0x10000 + ((c - 0xD800) << 10) + (chars[i + 1] - 0xDC00);
      units = 2;
    } else if (IsLead(c) || IsTrail(c)) {
      c = kReplacement;
    }
    int bytes = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    if (!emit(units, bytes, c)) return;
    i += units;
  }
}

char* PutUtf8(char* out, uint32_t c, int bytes) {
  switch (bytes) {
    case 1:
      *out++ = static_cast<char>(c);
      break;
    case 2:
      *out++ = static_cast<char>(0xC0 | (c >> 6));
      *out++ = static_cast<char>(0x80 | (c & 0x3F));
      break;
    case 3:
      *out++ = static_cast<char>(0xE0 | (c >> 12));
      *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *out++ = static_cast<char>(0x80 | (c & 0x3F));
      break;
    default:
      *out++ = static_cast<char>(0xF0 | (c >> 18));
      *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *out++ = static_cast<char>(0x80 | (c & 0x3F));
      break;
  }
  return out;
}

// Writes at most `capacity` bytes of whole characters; returns the bytes
// written and sets *units to the code units they came from.
size_t EncodeUtf8(const StringChars& chars, char* out, size_t capacity, size_t* units) {
  size_t written = 0, read = 0;
  if (chars.latin1 != nullptr) {
    // Latin-1 has no surrogates: a plain loop is enough and much faster.
    // Most text written to sockets and files is ASCII, which is copied
    // eight bytes at a time until the first byte that needs two.
    const size_t ascii_end = std::min(chars.length, capacity);
    while (read + 8 <= ascii_end) {
      uint64_t block;
      memcpy(&block, chars.latin1 + read, 8);
      if ((block & 0x8080808080808080ULL) != 0) break;
      memcpy(out + written, &block, 8);
      read += 8;
      written += 8;
    }
    for (; read < chars.length; ++read) {
      uint8_t c = chars.latin1[read];
      if (c < 0x80) {
        if (written + 1 > capacity) break;
        out[written++] = static_cast<char>(c);
      } else {
        if (written + 2 > capacity) break;
        out[written++] = static_cast<char>(0xC0 | (c >> 6));
        out[written++] = static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    *units = read;
    return written;
  }
  EachUtf8Char(chars, [&](int n, int bytes, uint32_t c) {
    if (written + bytes > capacity) return false;
    PutUtf8(out + written, c, bytes);
    written += bytes;
    read += n;
    return true;
  });
  *units = read;
  return written;
}

}  // namespace

// Resources of collected external strings, waiting for their Dispose. The
// engine finalises external strings on its helper threads; Dispose is host
// code and runs on the isolate's thread, at the end of the collection.
struct StringState {
  std::mutex mutex;
  std::vector<String::ExternalStringResourceBase*> finalized;
};

namespace {

void DisposeFinalized(StringState* state) {
  std::vector<String::ExternalStringResourceBase*> finalized;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    finalized.swap(state->finalized);
  }
  for (auto* resource : finalized) resource->Dispose();
}

void OnFinalize(JS::GCContext*, JSFinalizeStatus status, void* data) {
  if (status == JSFINALIZE_COLLECTION_END) DisposeFinalized(static_cast<StringState*>(data));
}

StringState* Strings(IsolateImpl* iso) {
  if (iso->strings == nullptr) {
    iso->strings = new StringState();
    if (!JS_AddFinalizeCallback(iso->cx, OnFinalize, iso->strings)) {
      Fatal("String::NewExternalTwoByte", "out of memory");
    }
  }
  return iso->strings;
}

// The engine's finaliser for external two-byte strings: it hands the
// resource to the isolate to dispose of. One object per string, so that the
// resource can be found again from the string.
class ExternalTwoByte final : public JSExternalStringCallbacks {
 public:
  ExternalTwoByte(String::ExternalStringResource* resource, StringState* state)
      : resource_(resource), state_(state) {}
  void finalize(char16_t*) const override {
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      state_->finalized.push_back(resource_);
    }
    delete this;
  }
  size_t sizeOfBuffer(const char16_t*, mozilla::MallocSizeOf) const override {
    return resource_->length() * sizeof(char16_t);
  }
  String::ExternalStringResource* resource() const { return resource_; }

 private:
  String::ExternalStringResource* resource_;
  StringState* state_;
};

MaybeLocal<String> Result(IsolateImpl* iso, JSString* str) {
  if (str == nullptr) {
    ReportFailure(iso);
    return MaybeLocal<String>();
  }
  return L<String>(iso, JS::StringValue(str));
}

size_t ByteLength(const char* data, int length) {
  return length < 0 ? strlen(data) : static_cast<size_t>(length);
}

template <class T>
size_t UnitLength(const T* data, int length) {
  if (length >= 0) return static_cast<size_t>(length);
  size_t n = 0;
  while (data[n] != 0) ++n;
  return n;
}

}  // namespace

// After the engine is gone (its last collections finalised every string).
void DisposeStrings(IsolateImpl* iso) {
  if (iso->strings == nullptr) return;
  DisposeFinalized(iso->strings);
  delete iso->strings;
  iso->strings = nullptr;
}

JSLinearString* Linear(JSContext* cx, JS::HandleString str) {
  return JS_EnsureLinearString(cx, str);
}

StringChars CharsOf(JSLinearString* str, const JS::AutoCheckCannotGC& nogc) {
  StringChars chars;
  chars.length = JS::GetLinearStringLength(str);
  if (JS::LinearStringHasLatin1Chars(str)) {
    chars.latin1 = JS::GetLatin1LinearStringChars(nogc, str);
  } else {
    chars.two_byte = JS::GetTwoByteLinearStringChars(nogc, str);
  }
  return chars;
}

size_t Utf8LengthOf(const StringChars& chars) {
  size_t bytes = 0;
  if (chars.latin1 != nullptr) {
    for (size_t i = 0; i < chars.length; ++i) bytes += chars.latin1[i] < 0x80 ? 1 : 2;
    return bytes;
  }
  EachUtf8Char(chars, [&](int, int n, uint32_t) {
    bytes += n;
    return true;
  });
  return bytes;
}

std::u16string ToUtf16(JSContext* cx, JSString* s) {
  JS::RootedString str(cx, s);
  JSLinearString* linear = Linear(cx, str);
  if (linear == nullptr) Fatal("ToUtf16", "out of memory");
  JS::AutoCheckCannotGC nogc;
  StringChars chars = CharsOf(linear, nogc);
  std::u16string text(chars.length, u'\0');
  for (size_t i = 0; i < chars.length; ++i) text[i] = chars[i];
  return text;
}

JSString* NewStringUtf8(JSContext* cx, const char* data, size_t length) {
  return NewUtf8(cx, data, length, false);
}

JSString* NewStringTwoByte(JSContext* cx, const char16_t* data, size_t length) {
  return NewTwoByte(cx, data, length, false);
}

std::string ToUtf8(JSContext* cx, JSString* str) {
  JS::RootedString rooted(cx, str);
  JSLinearString* linear;
  {
    // Only this call's own failure is dropped: an exception already pending
    // (messages are made while one is) is set aside and put back.
    JS::AutoSaveExceptionState saved(cx);
    linear = Linear(cx, rooted);
    if (linear == nullptr) JS_ClearPendingException(cx);
  }
  if (linear == nullptr) return std::string();
  JS::AutoCheckCannotGC nogc;
  StringChars chars = CharsOf(linear, nogc);
  std::string out(Utf8LengthOf(chars), '\0');
  size_t units;
  EncodeUtf8(chars, &out[0], out.size(), &units);
  return out;
}

}  // namespace internal

using internal::IsolateImpl;
using internal::StringChars;

MaybeLocal<String> String::NewFromUtf8(Isolate* isolate, const char* data,
                                       NewStringType type, int length) {
  IsolateImpl* iso = IsolateImpl::From(isolate);
  size_t len = data == nullptr ? 0 : internal::ByteLength(data, length);
  return internal::Result(iso, internal::NewUtf8(iso->cx, data, len,
                                                 type == NewStringType::kInternalized));
}

MaybeLocal<String> String::NewFromOneByte(Isolate* isolate, const uint8_t* data,
                                          NewStringType type, int length) {
  IsolateImpl* iso = IsolateImpl::From(isolate);
  size_t len = data == nullptr ? 0 : internal::UnitLength(data, length);
  return internal::Result(iso, internal::NewLatin1(iso->cx, data, len,
                                                   type == NewStringType::kInternalized));
}

MaybeLocal<String> String::NewFromTwoByte(Isolate* isolate, const uint16_t* data,
                                          NewStringType type, int length) {
  IsolateImpl* iso = IsolateImpl::From(isolate);
  size_t len = data == nullptr ? 0 : internal::UnitLength(data, length);
  return internal::Result(
      iso, internal::NewTwoByte(iso->cx, reinterpret_cast<const char16_t*>(data), len,
                                type == NewStringType::kInternalized));
}

MaybeLocal<String> String::NewExternalTwoByte(Isolate* isolate,
                                              ExternalStringResource* resource) {
  IsolateImpl* iso = IsolateImpl::From(isolate);
  JSContext* cx = iso->cx;
  size_t length = resource->length();
  if (internal::TooLong(cx, length)) return internal::Result(iso, nullptr);
  if (length == 0) {
    // The engine has no empty external strings; nothing refers to the text.
    resource->Dispose();
    return Empty(isolate);
  }
  internal::StringState* state = internal::Strings(iso);
  internal::DisposeFinalized(state);
  auto* callbacks = new internal::ExternalTwoByte(resource, state);
  JSString* str = JS_NewExternalString(
      cx, reinterpret_cast<const char16_t*>(resource->data()), length, callbacks);
  if (str == nullptr) delete callbacks;
  return internal::Result(iso, str);
}

MaybeLocal<String> String::NewExternalOneByte(Isolate* isolate,
                                              ExternalOneByteStringResource* resource) {
  IsolateImpl* iso = IsolateImpl::From(isolate);
  JSString* str = internal::NewLatin1(
      iso->cx, reinterpret_cast<const JS::Latin1Char*>(resource->data()),
      resource->length(), false);
  if (str != nullptr) resource->Dispose();
  return internal::Result(iso, str);
}

MaybeLocal<String> String::NewOneByteFilled(Isolate* isolate, size_t length, FillOneByte fill,
                                            void* data) {
  IsolateImpl* iso = IsolateImpl::From(isolate);
  JSContext* cx = iso->cx;
  if (internal::TooLong(cx, length)) return internal::Result(iso, nullptr);
  if (length == 0) return Empty(isolate);
  // Memory of the engine's string arena, which the string then owns.
  JS::UniqueLatin1Chars chars(static_cast<JS::Latin1Char*>(JS_string_malloc(cx, length)));
  if (!chars) return internal::Result(iso, nullptr);
  fill(chars.get(), length, data);
  return internal::Result(iso, JS_NewLatin1String(cx, std::move(chars), length));
}

MaybeLocal<String> String::NewFromOneByteInCells(Isolate* isolate, const uint8_t* data,
                                                 size_t length, Local<String> tail) {
  IsolateImpl* iso = IsolateImpl::From(isolate);
  JSContext* cx = iso->cx;
  const auto* chars = reinterpret_cast<const JS::Latin1Char*>(data);
  if (length <= internal::kCellLatin1) {
    return internal::Result(iso, internal::NewLatin1(cx, chars, length, false));
  }
  // The end that `tail` gives needs no cell of its own.
  const size_t tail_length = tail.IsEmpty() ? 0 : JS::GetStringLength(internal::Str(*tail));
  if (tail_length == length) return tail;
  const size_t head = length - tail_length;
  const size_t cells = (head + internal::kCellLatin1 - 1) / internal::kCellLatin1;
  if (cells > internal::kMostCells) {
    return internal::Result(iso, internal::NewLatin1(cx, chars, length, false));
  }
  if (cells == 1 && tail_length > 0) {
    // The common case (a path whose last part ends it): one cell for the
    // head, joined to the tail, without the general loop.
    JS::RootedString first(cx, JS_NewStringCopyN(cx, reinterpret_cast<const char*>(chars), head));
    if (!first) return internal::Result(iso, nullptr);
    JS::RootedString last(cx, internal::Str(*tail));
    return internal::Result(iso, JS_ConcatStrings(cx, first, last));
  }
  // Cells of about equal size, joined from the left; every join is longer
  // than a cell holds, so the engine makes it a concatenation, not a copy.
  JS::RootedString joined(cx);
  JS::RootedString piece(cx);
  size_t at = 0;
  for (size_t k = 0; k <= cells; ++k) {
    if (k < cells) {
      const size_t size = (head - at) / (cells - k);
      piece = JS_NewStringCopyN(cx, reinterpret_cast<const char*>(chars + at), size);
      at += size;
    } else if (tail_length > 0) {
      piece = internal::Str(*tail);
    } else {
      break;
    }
    if (piece == nullptr) return internal::Result(iso, nullptr);
    if (k == 0) {
      joined = piece;
      continue;
    }
    joined = JS_ConcatStrings(cx, joined, piece);
    if (joined == nullptr) return internal::Result(iso, nullptr);
  }
  return internal::Result(iso, joined);
}

Local<String> String::Empty(Isolate* isolate) {
  IsolateImpl* iso = IsolateImpl::From(isolate);
  return internal::L<String>(iso, JS_GetEmptyStringValue(iso->cx));
}

Local<String> String::Concat(Isolate* isolate, Local<String> left, Local<String> right) {
  IsolateImpl* iso = IsolateImpl::From(isolate);
  JSContext* cx = iso->cx;
  size_t total = JS::GetStringLength(internal::Str(*left)) +
                 JS::GetStringLength(internal::Str(*right));
  if (internal::TooLong(cx, total)) {
    internal::ReportFailure(iso);
    return Local<String>();
  }
  JS::RootedString a(cx, internal::Str(*left));
  JS::RootedString b(cx, internal::Str(*right));
  JSString* str = JS_ConcatStrings(cx, a, b);
  if (str == nullptr) {
    internal::ReportFailure(iso);
    return Local<String>();
  }
  return internal::L<String>(iso, JS::StringValue(str));
}

int String::Length() const { return static_cast<int>(JS::GetStringLength(internal::Str(this))); }

int String::Utf8Length(Isolate* isolate) const {
  JSContext* cx = IsolateImpl::From(isolate)->cx;
  JS::RootedString str(cx, internal::Str(this));
  JSLinearString* linear = internal::Linear(cx, str);
  if (linear == nullptr) internal::Fatal("String::Utf8Length", "out of memory");
  JS::AutoCheckCannotGC nogc;
  size_t bytes = internal::Utf8LengthOf(internal::CharsOf(linear, nogc));
  return bytes > INT_MAX ? INT_MAX : static_cast<int>(bytes);
}

bool String::IsOneByte() const { return JS::StringHasLatin1Chars(internal::Str(this)); }

bool String::ContainsOnlyOneByte() const {
  JSString* s = internal::Str(this);
  if (JS::StringHasLatin1Chars(s)) return true;
  JSContext* cx = internal::CX();
  JS::RootedString str(cx, s);
  JSLinearString* linear = internal::Linear(cx, str);
  if (linear == nullptr) internal::Fatal("String::ContainsOnlyOneByte", "out of memory");
  JS::AutoCheckCannotGC nogc;
  StringChars chars = internal::CharsOf(linear, nogc);
  for (size_t i = 0; i < chars.length; ++i) {
    if (chars.two_byte[i] > 0xFF) return false;
  }
  return true;
}

String::ExternalStringResource* String::GetExternalStringResource() const {
  const JSExternalStringCallbacks* callbacks;
  const char16_t* chars;
  if (!JS::IsExternalString(internal::Str(this), &callbacks, &chars)) return nullptr;
  // Every external string in the process is made by NewExternalTwoByte.
  return static_cast<const internal::ExternalTwoByte*>(callbacks)->resource();
}

bool String::IsExternal() const { return GetExternalStringResource() != nullptr; }
bool String::IsExternalTwoByte() const { return IsExternal(); }
bool String::IsExternalOneByte() const { return false; }

bool String::StringEquals(Local<String> that) const {
  JSString* a = internal::Str(this);
  JSString* b = internal::Str(*that);
  if (a == b) return true;
  size_t length = JS::GetStringLength(a);
  if (JS::GetStringLength(b) != length) return false;
  JSContext* cx = internal::CX();
  JS::RootedString ra(cx, a), rb(cx, b);
  // Flattening the second may move the first: flatten both, then read both.
  if (!internal::Linear(cx, ra) || !internal::Linear(cx, rb)) {
    internal::Fatal("String::StringEquals", "out of memory");
  }
  JS::AutoCheckCannotGC nogc;
  StringChars x = internal::CharsOf(JS::StringToLinearString(cx, ra), nogc);
  StringChars y = internal::CharsOf(JS::StringToLinearString(cx, rb), nogc);
  for (size_t i = 0; i < length; ++i) {
    if (x[i] != y[i]) return false;
  }
  return true;
}

int String::WriteUtf8(Isolate* isolate, char* buffer, int capacity, int* nchars_ref,
                      int options) const {
  JSContext* cx = IsolateImpl::From(isolate)->cx;
  // Rooted before the walk below: it may allocate, and a string can move.
  JS::RootedString str(cx, internal::Str(this));
  size_t cap = capacity < 0 ? INT_MAX : static_cast<size_t>(capacity);
  if (!JS_StringIsLinear(str) && JS::StringHasLatin1Chars(str)) {
    // A one-byte rope (a path joined by script, say) is read piece by piece
    // where it lies, without flattening it into a new string first. One-byte
    // text holds no surrogates, so no character spans two pieces.
    if (auto counts = JS_EncodeStringToUTF8BufferPartial(cx, str, mozilla::Span(buffer, cap))) {
      const size_t units = mozilla::Get<0>(*counts);
      const size_t written = mozilla::Get<1>(*counts);
      if (!(options & NO_NULL_TERMINATION) && units == JS::GetStringLength(str) &&
          written < cap) {
        buffer[written] = '\0';
      }
      if (nchars_ref != nullptr) *nchars_ref = static_cast<int>(units);
      return static_cast<int>(written);
    }
    // Out of memory for the walk: flattening below reports it.
  }
  JSLinearString* linear = internal::Linear(cx, str);
  if (linear == nullptr) internal::Fatal("String::WriteUtf8", "out of memory");
  JS::AutoCheckCannotGC nogc;
  StringChars chars = internal::CharsOf(linear, nogc);
  size_t units;
  size_t written = internal::EncodeUtf8(chars, buffer, cap, &units);
  if (!(options & NO_NULL_TERMINATION) && units == chars.length && written < cap) {
    buffer[written] = '\0';
  }
  if (nchars_ref != nullptr) *nchars_ref = static_cast<int>(units);
  return static_cast<int>(written);
}

namespace {

// The range [start, start + length) of the string clamped to its length; the
// NUL goes after it when asked for and when the caller's room allows (it did
// not ask for exactly the units written).
template <class Unit>
int WriteUnits(const void* self, Unit* buffer, int start, int length, int options) {
  JSContext* cx = internal::CX();
  JS::RootedString str(cx, internal::Str(self));
  size_t total = JS::GetStringLength(str);
  size_t from = start < 0 ? 0 : std::min<size_t>(start, total);
  size_t count = total - from;
  if (length >= 0 && static_cast<size_t>(length) < count) count = length;
  JSLinearString* linear = internal::Linear(cx, str);
  if (linear == nullptr) internal::Fatal("String::Write", "out of memory");
  {
    JS::AutoCheckCannotGC nogc;
    StringChars chars = internal::CharsOf(linear, nogc);
    if (chars.latin1 != nullptr) {
      std::copy_n(chars.latin1 + from, count, buffer);
    } else {
      for (size_t i = 0; i < count; ++i) buffer[i] = static_cast<Unit>(chars.two_byte[from + i]);
    }
  }
  if (!(options & String::NO_NULL_TERMINATION) &&
      (length < 0 || count < static_cast<size_t>(length))) {
    buffer[count] = 0;
  }
  return static_cast<int>(count);
}

}  // namespace

int String::Write(Isolate*, uint16_t* buffer, int start, int length, int options) const {
  return WriteUnits(this, buffer, start, length, options);
}

int String::WriteOneByte(Isolate*, uint8_t* buffer, int start, int length,
                         int options) const {
  return WriteUnits(this, buffer, start, length, options);
}

void String::Flatten(Isolate* isolate) const {
  JSContext* cx = IsolateImpl::From(isolate)->cx;
  JS::RootedString str(cx, internal::Str(this));
  if (internal::Linear(cx, str) == nullptr) internal::Fatal("String::Flatten", "out of memory");
}

void String::ReadFlat(Isolate* isolate, ReadUnits read, void* data) const {
  JSString* flat = internal::Str(this);
  JSLinearString* linear;
  if (JS::shadow::AsShadowString(flat)->isLinear()) {
    // Most strings handed to natives are flat already: nothing to make, so
    // nothing that could collect, and no root needed.
    linear = JS_ASSERT_STRING_IS_LINEAR(flat);
  } else {
    JSContext* cx = IsolateImpl::From(isolate)->cx;
    JS::RootedString str(cx, flat);
    linear = internal::Linear(cx, str);
    if (linear == nullptr) internal::Fatal("String::ReadFlat", "out of memory");
  }
  JS::AutoCheckCannotGC nogc;
  StringChars chars = internal::CharsOf(linear, nogc);
  read(chars.latin1, reinterpret_cast<const uint16_t*>(chars.two_byte), chars.length, data);
}

namespace {

// The flat form of a string made by concatenation, flattened now. Out of
// the way of CopyOneByte's road, which mostly meets flat strings.
[[gnu::noinline]] const JS::shadow::String* FlattenForCopy(Isolate* isolate, JSString* str) {
  JSContext* cx = IsolateImpl::From(isolate)->cx;
  JS::RootedString rooted(cx, str);
  JSLinearString* linear = internal::Linear(cx, rooted);
  if (linear == nullptr) internal::Fatal("String::CopyOneByte", "out of memory");
  return JS::shadow::AsShadowString(linear);
}

// Copies n bytes as two moves of `Word` that overlap in the middle, for
// sizeof(Word) <= n <= 2 * sizeof(Word).
template <typename Word>
inline void CopyOverlapping(const uint8_t* from, uint8_t* to, size_t n) {
  Word head;
  Word tail;
  memcpy(&head, from, sizeof(Word));
  memcpy(&tail, from + n - sizeof(Word), sizeof(Word));
  memcpy(to, &head, sizeof(Word));
  memcpy(to + n - sizeof(Word), &tail, sizeof(Word));
}

}  // namespace

size_t String::CopyOneByte(Isolate* isolate, uint8_t* out, size_t capacity) const {
  JSString* str = internal::Str(this);
  const JS::shadow::String* shadow = JS::shadow::AsShadowString(str);
  if (!shadow->isLinear()) shadow = FlattenForCopy(isolate, str);
  if (!shadow->hasLatin1Chars()) return kTwoByte;
  const size_t length = shadow->length();
  if (length > capacity) return length;
  const uint8_t* chars = shadow->latin1LinearChars();
  // Most texts copied this way are a few words long; for them, a few moves
  // cost less than a call to memcpy.
  if (length > 16) {
    memcpy(out, chars, length);
  } else if (length >= 8) {
    CopyOverlapping<uint64_t>(chars, out, length);
  } else if (length >= 4) {
    CopyOverlapping<uint32_t>(chars, out, length);
  } else if (length >= 2) {
    CopyOverlapping<uint16_t>(chars, out, length);
  } else if (length == 1) {
    out[0] = chars[0];
  }
  return length;
}

namespace {

// The string form of `value` for Utf8Value and Value; null (with the failure
// reported) when the conversion threw.
JSLinearString* StringFormOf(IsolateImpl* iso, Local<engine::Value> value,
                             JS::MutableHandleString out) {
  JSContext* cx = iso->cx;
  out.set(JS::ToString(cx, internal::HV(value)));
  JSLinearString* linear = out ? internal::Linear(cx, out) : nullptr;
  if (linear == nullptr) internal::ReportFailure(iso);
  return linear;
}

}  // namespace

String::Utf8Value::Utf8Value(Isolate* isolate, Local<engine::Value> value)
    : str_(nullptr), length_(0) {
  if (value.IsEmpty()) return;
  IsolateImpl* iso = IsolateImpl::From(isolate);
  JS::RootedString str(iso->cx);
  JSLinearString* linear = StringFormOf(iso, value, &str);
  if (linear == nullptr) return;
  JS::AutoCheckCannotGC nogc;
  StringChars chars = internal::CharsOf(linear, nogc);
  size_t bytes = std::min<size_t>(internal::Utf8LengthOf(chars), INT_MAX);
  str_ = static_cast<char*>(malloc(bytes + 1));
  if (str_ == nullptr) internal::Fatal("String::Utf8Value", "out of memory");
  size_t units;
  internal::EncodeUtf8(chars, str_, bytes, &units);
  str_[bytes] = '\0';
  length_ = static_cast<int>(bytes);
}

String::Utf8Value::~Utf8Value() { free(str_); }

String::Value::Value(Isolate* isolate, Local<engine::Value> value)
    : str_(nullptr), length_(0) {
  if (value.IsEmpty()) return;
  IsolateImpl* iso = IsolateImpl::From(isolate);
  JS::RootedString str(iso->cx);
  JSLinearString* linear = StringFormOf(iso, value, &str);
  if (linear == nullptr) return;
  JS::AutoCheckCannotGC nogc;
  StringChars chars = internal::CharsOf(linear, nogc);
  str_ = static_cast<uint16_t*>(malloc((chars.length + 1) * sizeof(uint16_t)));
  if (str_ == nullptr) internal::Fatal("String::Value", "out of memory");
  for (size_t i = 0; i < chars.length; ++i) str_[i] = chars[i];
  str_[chars.length] = 0;
  length_ = static_cast<int>(chars.length);
}

String::Value::~Value() { free(str_); }

}  // namespace engine
