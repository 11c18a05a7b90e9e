// The buffer binding's index-of methods: a byte, a byte sequence, or a
// string in one of its encodings, searched forwards from an offset or
// backwards from it (the search itself is byte_search.h).
//
// UTF-16 searches read 16-bit units; a haystack or needle at an odd address
// (a view at an odd offset) is copied to aligned memory first. Matches are
// found at even byte positions only, and a forward search from an odd
// offset starts at the next even one (never before the offset). Strings are searched only as UTF-8,
// UTF-16LE or Latin-1 text; the built-in script turns the other encodings
// into a buffer needle first, so they find nothing here.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/binding_methods.h"
#include "core/assert.h"
#include "core/inline_buffer.h"
#include "core/value_bytes.h"
#include "encoding/buffer_binding.h"
#include "encoding/buffer_helpers.h"
#include "encoding/byte_encoding.h"
#include "encoding/byte_search.h"

namespace fesk {
namespace buffer_binding {

namespace {

// 16-bit units of `length` bytes (rounded down), aligned.
class AlignedUnits {
 public:
  AlignedUnits(const char* data, size_t length) : count_(length / 2) {
    if (reinterpret_cast<uintptr_t>(data) % alignof(uint16_t) == 0) {
      units_ = reinterpret_cast<const uint16_t*>(data);
    } else {
      copy_.Resize(count_);
      memcpy(copy_.out(), data, 2 * count_);
      units_ = copy_.out();
    }
  }
  const uint16_t* units() const { return units_; }
  size_t count() const { return count_; }

 private:
  size_t count_;
  const uint16_t* units_;
  InlineBuffer<uint16_t, 64> copy_;
};

// The caller has checked that the argument is a number.
int64_t ReadOffset(const Info& info, int index) {
  return info[index]->IntegerValue(info.GetIsolate()->GetCurrentContext()).FromJust();
}

// A byte search result as a byte index, or -1.
double ByteResult(size_t found, size_t haystack_length) {
  return found == haystack_length ? -1 : static_cast<double>(found);
}

// A 16-bit search from byte index `start`; the result as a byte index. An
// odd start rounds towards the search's direction, so that a forward search
// never finds a match before its start.
double SearchUnits(const char* haystack, size_t haystack_length, const uint16_t* needle,
                   size_t needle_count, int64_t start, bool forward) {
  AlignedUnits units(haystack, haystack_length);
  const size_t unit_start = (static_cast<size_t>(start) + (forward ? 1 : 0)) / 2;
  const size_t found =
      SearchBytes(units.units(), units.count(), needle, needle_count, unit_start, forward);
  return found == units.count() ? -1 : 2.0 * static_cast<double>(found);
}

// Where a search of a needle (a buffer or a string) starts; true when the
// result is settled without one: an empty needle finds its start, and a
// needle that cannot fit finds nothing.
bool SettledWithoutSearch(int64_t haystack_length, int64_t offset, int64_t needle_length,
                          bool forward, int64_t* start, double* result) {
  *start = ClampSearchOffset(haystack_length, offset, needle_length, forward);
  *result = -1;
  if (needle_length == 0) {
    *result = static_cast<double>(*start);
    return true;
  }
  if (haystack_length == 0 || *start < 0) return true;
  CHECK_LT(*start, haystack_length);
  return (forward && needle_length > haystack_length - *start) ||
         needle_length > haystack_length;
}

}  // namespace

int64_t ClampSearchOffset(int64_t length, int64_t offset, int64_t needle_length, bool forward) {
  if (offset < 0) {
    if (length + offset >= 0) return length + offset;
    return forward || needle_length == 0 ? 0 : -1;
  }
  if (offset <= length - needle_length) return offset;
  if (needle_length == 0) return length;
  return forward ? -1 : length - 1;
}

void IndexOfBuffer(const Info& info) {
  engine::Isolate* isolate = info.GetIsolate();
  CHECK_ARG(info, 1, IsObject);
  CHECK_ARG(info, 2, IsNumber);
  CHECK_ARG(info, 3, IsInt32);
  CHECK_ARG(info, 4, IsBoolean);
  if (!info[0]->IsArrayBufferView() || !info[1]->IsArrayBufferView()) {
    return ThrowNotABuffer(isolate);
  }
  const int64_t offset = ReadOffset(info, 2);
  const auto encoding = static_cast<ByteEncoding>(info[3].As<engine::Int32>()->Value());
  const bool forward = info[4]->IsTrue();
  StableBytes haystack(info[0]);
  StableBytes needle(info[1]);
  const auto haystack_length = static_cast<int64_t>(haystack.length());
  const auto needle_length = static_cast<int64_t>(needle.length());
  int64_t start;
  double settled;
  if (SettledWithoutSearch(haystack_length, offset, needle_length, forward, &start, &settled)) {
    return info.GetReturnValue().Set(settled);
  }
  if (encoding == kUcs2) {
    if (haystack_length < 2 || needle_length < 2) return info.GetReturnValue().Set(-1);
    AlignedUnits needle_units(needle.data(), needle.length());
    return info.GetReturnValue().Set(SearchUnits(haystack.data(), haystack.length(),
                                                 needle_units.units(), needle_units.count(),
                                                 start, forward));
  }
  const size_t found = SearchBytes(reinterpret_cast<const uint8_t*>(haystack.data()),
                                   haystack.length(),
                                   reinterpret_cast<const uint8_t*>(needle.data()),
                                   needle.length(), static_cast<size_t>(start), forward);
  info.GetReturnValue().Set(ByteResult(found, haystack.length()));
}

void IndexOfByte(const Info& info) {
  engine::Isolate* isolate = info.GetIsolate();
  CHECK_ARG(info, 1, IsUint32);
  CHECK_ARG(info, 2, IsNumber);
  CHECK_ARG(info, 3, IsBoolean);
  if (!info[0]->IsArrayBufferView()) return ThrowNotABuffer(isolate);
  const int64_t offset = ReadOffset(info, 2);
  const bool forward = info[3]->IsTrue();
  const auto byte = static_cast<uint8_t>(info[1].As<engine::Uint32>()->Value());
  // Searched in place: nothing here may collect.
  const auto length = static_cast<int64_t>(BufferLength(info[0]));
  const int64_t start = ClampSearchOffset(length, offset, 1, forward);
  if (start < 0 || length == 0) return info.GetReturnValue().Set(-1);
  CHECK_LT(start, length);
  const char* data = BufferData(info[0]);
  CHECK_NOT_NULL(data);
  const void* hit = forward ? memchr(data + start, byte, static_cast<size_t>(length - start))
                            : memrchr(data, byte, static_cast<size_t>(start + 1));
  info.GetReturnValue().Set(hit == nullptr ? -1.0 : static_cast<double>(
                                                        static_cast<const char*>(hit) - data));
}

void IndexOfString(const Info& info) {
  engine::Isolate* isolate = info.GetIsolate();
  CHECK_ARG(info, 1, IsString);
  CHECK_ARG(info, 2, IsNumber);
  CHECK_ARG(info, 3, IsInt32);
  CHECK_ARG(info, 4, IsBoolean);
  if (!info[0]->IsArrayBufferView()) return ThrowNotABuffer(isolate);
  engine::Local<engine::String> needle = info[1].As<engine::String>();
  const int64_t offset = ReadOffset(info, 2);
  const auto encoding = static_cast<ByteEncoding>(info[3].As<engine::Int32>()->Value());
  const bool forward = info[4]->IsTrue();
  StableBytes haystack(info[0]);
  auto haystack_length = static_cast<int64_t>(haystack.length());
  if (encoding == kUcs2) haystack_length &= ~int64_t{1};
  size_t size;
  if (!EncodedSize(isolate, needle, encoding).To(&size)) return;
  const auto needle_length = static_cast<int64_t>(size);
  int64_t start;
  double settled;
  if (SettledWithoutSearch(haystack_length, offset, needle_length, forward, &start, &settled)) {
    return info.GetReturnValue().Set(settled);
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(haystack.data());
  const auto length = static_cast<size_t>(haystack_length);
  switch (encoding) {
    case kUcs2: {
      Utf16Text units(isolate, needle);
      if (*units == nullptr || haystack_length < 2 || units.length() == 0) {
        return info.GetReturnValue().Set(-1);
      }
      return info.GetReturnValue().Set(
          SearchUnits(haystack.data(), length, *units, units.length(), start, forward));
    }
    case kUtf8: {
      Utf8Text text(isolate, needle);
      if (*text == nullptr) return info.GetReturnValue().Set(-1);
      const size_t found = SearchBytes(bytes, length, reinterpret_cast<const uint8_t*>(*text),
                                       size, static_cast<size_t>(start), forward);
      return info.GetReturnValue().Set(ByteResult(found, length));
    }
    case kLatin1: {
      std::unique_ptr<uint8_t, decltype(&free)> text(static_cast<uint8_t*>(MallocRetry(size)),
                                                     &free);
      if (text == nullptr) return info.GetReturnValue().Set(-1);
      needle->WriteOneByte(isolate, text.get(), 0, static_cast<int>(size),
                           engine::String::NO_NULL_TERMINATION);
      const size_t found =
          SearchBytes(bytes, length, text.get(), size, static_cast<size_t>(start), forward);
      return info.GetReturnValue().Set(ByteResult(found, length));
    }
    default:
      return info.GetReturnValue().Set(-1);
  }
}

}  // namespace buffer_binding
}  // namespace fesk
