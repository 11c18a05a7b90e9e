// The text or bytes of a script value for the length of one native call,
// kept in an InlineBuffer: Utf8Text and Utf16Text convert any value to a
// string first; ValueBytes takes a string's UTF-8 or a view's bytes;
// ViewContents reads a view's bytes without copying long ones;
// StringVectorToArray goes the other way, from native texts to a script
// array.
//
// A failed conversion is not an error here: the text is empty (and
// NUL-terminated) and the engine's exception stays pending for the caller to
// propagate. ValueBytes of anything but a string or a view has no data at
// all. The UTF-8 buffer is sized at 3 bytes per UTF-16 code unit, an upper
// bound that needs no pass over the string; lone surrogates become U+FFFD.
//
// ViewContents is for reading. A view longer than 64 bytes, or one that
// already has its buffer, is read in place through a borrow that it holds
// for its own life: a buffer that keeps its bytes inside its object (where
// collections move them) is read from a copy the borrow makes. Shorter views
// without a buffer are copied inline, so no buffer is made for them.
#ifndef FESK_CORE_VALUE_BYTES_H_
#define FESK_CORE_VALUE_BYTES_H_

#include <optional>
#include <string>
#include <vector>

#include "core/inline_buffer.h"
#include "engine/engine.h"

namespace fesk {

class Utf8Text : public InlineBuffer<char, kInlineTextLength> {
 public:
  Utf8Text(engine::Isolate* isolate, engine::Local<engine::Value> value);
  std::string ToString() const { return std::string(out(), length()); }
};

class Utf16Text : public InlineBuffer<uint16_t, kInlineTextLength> {
 public:
  Utf16Text(engine::Isolate* isolate, engine::Local<engine::Value> value);
};

class ValueBytes : public InlineBuffer<char, kInlineTextLength> {
 public:
  ValueBytes(engine::Isolate* isolate, engine::Local<engine::Value> value);
};

class ViewContents {
 public:
  static constexpr size_t kInlineLength = 64;

  ViewContents() = default;
  // `value` must be an array-buffer view.
  explicit ViewContents(engine::Local<engine::Value> value);
  ViewContents(const ViewContents&) = delete;
  ViewContents& operator=(const ViewContents&) = delete;

  void Read(engine::Local<engine::ArrayBufferView> view);

  const char* data() const { return data_; }
  size_t length() const { return length_; }

 private:
  char inline_[kInlineLength];
  const char* data_ = nullptr;
  size_t length_ = 0;
  std::optional<engine::BufferBorrow> borrow_;
};

// A script array of strings made from UTF-8 texts; empty (with an exception
// pending) when a text is too long for the engine.
engine::MaybeLocal<engine::Array> StringVectorToArray(engine::Local<engine::Context> context,
                                                      const std::vector<std::string>& texts,
                                                      engine::Isolate* isolate = nullptr);

}  // namespace fesk

#endif  // FESK_CORE_VALUE_BYTES_H_
