// Conversions between script values and native texts.
//
// The engine's write calls take int capacities: for strings so long that the
// 3-bytes-per-unit bound no longer fits an int, the exact UTF-8 length is
// asked for instead.
#include "core/value_bytes.h"

#include <climits>

#include "core/assert.h"
#include "core/coded_errors.h"

namespace fesk {

namespace {

// Fills `buffer` with the UTF-8 of `string`.
void WriteStringUtf8(InlineBuffer<char, kInlineTextLength>* buffer, engine::Isolate* isolate,
                     engine::Local<engine::String> string) {
  // The product is taken in size_t because an int would overflow for long strings: 800,000,000
  // units give 2,400,000,000, which is above INT_MAX and so goes to the exact count below.
  size_t bound = 3 * static_cast<size_t>(string->Length());
  if (bound >= INT_MAX) bound = static_cast<size_t>(string->Utf8Length(isolate));
  buffer->Resize(bound + 1);
  // The clamp keeps the cast in range. Utf8Length returns an int, so the bound can be INT_MAX
  // itself, and one more for the terminator would no longer fit.
  const int capacity =
      bound + 1 < static_cast<size_t>(INT_MAX) ? static_cast<int>(bound + 1) : INT_MAX;
  int written = string->WriteUtf8(
      isolate, buffer->out(), capacity, nullptr,
      engine::String::REPLACE_INVALID_UTF8 | engine::String::NO_NULL_TERMINATION);
  // The engine was told to write no NUL, so the count holds text bytes only and the extra element
  // reserved above takes the terminator.
  buffer->SetLengthAndTerminate(static_cast<size_t>(written));
}

// Fills `buffer` with the UTF-8 of `value`'s string form; empty on failure.
void WriteUtf8Text(InlineBuffer<char, kInlineTextLength>* buffer, engine::Isolate* isolate,
                   engine::Local<engine::Value> value) {
  engine::Local<engine::String> string;
  // Converting an object can run script, which may throw. The buffer is then left just as its
  // constructor made it.
  if (value->ToString(isolate->GetCurrentContext()).ToLocal(&string)) {
    WriteStringUtf8(buffer, isolate, string);
  }
}

}  // namespace

Utf8Text::Utf8Text(engine::Isolate* isolate, engine::Local<engine::Value> value) {
  if (!value.IsEmpty()) WriteUtf8Text(this, isolate, value);
}

Utf16Text::Utf16Text(engine::Isolate* isolate, engine::Local<engine::Value> value) {
  if (value.IsEmpty()) return;
  engine::Local<engine::String> string;
  if (!value->ToString(isolate->GetCurrentContext()).ToLocal(&string)) return;
  const int units = string->Length();
  // Each unit fills one element, so the size is exact: a letter and an emoji make 3 units, and 4
  // elements with the terminator.
  Resize(static_cast<size_t>(units) + 1);
  int written = string->Write(isolate, out(), 0, units, engine::String::NO_NULL_TERMINATION);
  SetLengthAndTerminate(static_cast<size_t>(written));
}

ValueBytes::ValueBytes(engine::Isolate* isolate, engine::Local<engine::Value> value) {
  if (value.IsEmpty()) {
    Invalidate();
  } else if (value->IsString()) {
    // Only real strings get here, so no conversion takes place and no script can run.
    WriteStringUtf8(this, isolate, value.As<engine::String>());
  } else if (value->IsArrayBufferView()) {
    engine::Local<engine::ArrayBufferView> view = value.As<engine::ArrayBufferView>();
    const size_t length = view->ByteLength();
    Resize(length + 1);
    SetLengthAndTerminate(view->CopyContents(out(), length));
  } else {
    Invalidate();
  }
}

ViewContents::ViewContents(engine::Local<engine::Value> value) {
  CHECK(value->IsArrayBufferView());
  Read(value.As<engine::ArrayBufferView>());
}

void ViewContents::Read(engine::Local<engine::ArrayBufferView> view) {
  // An object can read several views in turn. Without this reset, a short view read after a long
  // one would leave the old borrow held.
  borrow_.reset();
  data_ = nullptr;
  length_ = view->ByteLength();
  if (length_ > kInlineLength || view->HasBuffer()) {
    borrow_.emplace(engine::Isolate::GetCurrent(), view);
    data_ = reinterpret_cast<const char*>(borrow_->data());
    // Pointer and length both come from the borrow, so they describe the same bytes.
    length_ = borrow_->length();
  } else {
    length_ = view->CopyContents(inline_, length_);
    data_ = inline_;
  }
}

engine::MaybeLocal<engine::Array> StringVectorToArray(engine::Local<engine::Context> context,
                                                      const std::vector<std::string>& texts,
                                                      engine::Isolate* isolate) {
  if (isolate == nullptr) isolate = context->GetIsolate();
  // The handles of the strings end with this scope; only the array is escaped to the caller.
  engine::EscapableHandleScope scope(isolate);
  InlineBuffer<engine::Local<engine::Value>, 128> handles(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string& text = texts[i];
    // This check must come before the cast to int below. It compares bytes, which are never fewer
    // than the UTF-16 units they decode to.
    if (text.size() > static_cast<size_t>(engine::String::kMaxLength)) {
      ThrowStringTooLongError(isolate);
      return engine::MaybeLocal<engine::Array>();
    }
    engine::Local<engine::String> string;
    if (!engine::String::NewFromUtf8(isolate, text.data(), engine::NewStringType::kNormal,
                                     static_cast<int>(text.size()))
             .ToLocal(&string)) {
      return engine::MaybeLocal<engine::Array>();
    }
    handles[i] = string;
  }
  return scope.Escape(engine::Array::New(isolate, handles.out(), texts.size()));
}

}  // namespace fesk
