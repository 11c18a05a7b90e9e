// InlineBuffer: a buffer of N elements kept inside the object, moving to the
// heap only when a value needs more, so that the common short path, key or
// chunk of a native call allocates nothing. ReallocChecked is the allocation
// with the same single retry.
//
// Growth is to the exact size asked for, and the capacity never shrinks.
// Every allocation that fails first asks the engine to free memory
// (NotifyLowMemory) and tries once more; a second failure is an assertion
// failure. Elements are moved with memcpy, so T must be trivially copyable.
// An invalidated buffer has no data at all, which callers tell apart from an
// empty text (data present, length 0).
#ifndef FESK_CORE_INLINE_BUFFER_H_
#define FESK_CORE_INLINE_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "core/assert.h"

namespace fesk {

// Elements held inline by the text buffers (Utf8Text, Utf16Text, ValueBytes).
constexpr size_t kInlineTextLength = 1024;

// realloc with one retry after NotifyLowMemory; size 0 frees and gives null.
void* ReallocChecked(void* block, size_t size);

template <typename T, size_t N>
class InlineBuffer {
  static_assert(std::is_trivially_copyable_v<T>, "elements are moved with memcpy");

 public:
  InlineBuffer() : length_(0), capacity_(N), data_(inline_) {
    if constexpr (std::is_arithmetic_v<T>) {
      inline_[0] = 0;
    } else {
      for (T& element : inline_) element = T();
    }
  }
  explicit InlineBuffer(size_t length) : InlineBuffer() { Resize(length); }
  ~InlineBuffer() {
    if (IsHeap()) free(data_);
  }
  InlineBuffer(const InlineBuffer&) = delete;
  InlineBuffer& operator=(const InlineBuffer&) = delete;

  void Resize(size_t length) {
    CHECK_NOT_NULL(data_);
    if (length > capacity_) {
      CHECK_LE(length, SIZE_MAX / sizeof(T));
      T* heap = static_cast<T*>(ReallocChecked(IsHeap() ? data_ : nullptr, length * sizeof(T)));
      // All of the inline storage moves, so that a terminating element after
      // the elements in use moves along with them.
      if (!IsHeap()) memcpy(heap, inline_, N * sizeof(T));
      data_ = heap;
      capacity_ = length;
    }
    length_ = length;
  }

  // Sets the length and stores a terminating zero element after it.
  void SetLengthAndTerminate(size_t length) {
    CHECK_LE(length, capacity_);
    CHECK_LT(length, capacity_);
    length_ = length;
    data_[length] = T();
  }

  bool IsHeap() const { return data_ != nullptr && data_ != inline_; }

  // Marks the buffer as holding no value; only inline storage may be dropped.
  void Invalidate() {
    CHECK(!IsHeap());
    length_ = 0;
    capacity_ = 0;
    data_ = nullptr;
  }

  T* out() { return data_; }
  const T* out() const { return data_; }
  T* operator*() { return data_; }
  const T* operator*() const { return data_; }
  T& operator[](size_t index) { return data_[index]; }
  const T& operator[](size_t index) const { return data_[index]; }
  size_t length() const { return length_; }
  size_t capacity() const { return capacity_; }

 private:
  size_t length_;
  size_t capacity_;
  T* data_;
  T inline_[N];
};

}  // namespace fesk

#endif  // FESK_CORE_INLINE_BUFFER_H_
