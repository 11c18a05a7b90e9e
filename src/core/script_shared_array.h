// ScriptSharedArray: a typed array whose bytes native code and script share.
// Native code reads and writes elements through a raw pointer; script sees
// the same bytes through the typed-array view.
//
// Easy to get wrong: the raw pointer must stay valid across collections and
// whatever script does to the buffer. So the bytes come from a backing store
// that fesk allocates out of the engine heap (it never moves), and the array
// keeps its own reference to that store: even if script detached or
// transferred the buffer, the pointer would still name live memory (script
// would merely stop seeing it).
#ifndef FESK_CORE_SCRIPT_SHARED_ARRAY_H_
#define FESK_CORE_SCRIPT_SHARED_ARRAY_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

#include "core/assert.h"
#include "engine/engine.h"

namespace fesk {

template <typename NativeT, typename ViewT>
class ScriptSharedArray {
 public:
  ScriptSharedArray(engine::Isolate* isolate, size_t count) : isolate_(isolate) {
    Allocate(count, nullptr, 0);
  }
  ScriptSharedArray(const ScriptSharedArray&) = delete;
  ScriptSharedArray& operator=(const ScriptSharedArray&) = delete;

  NativeT& operator[](size_t index) {
    DCHECK(index < count_);
    return data_[index];
  }
  const NativeT& operator[](size_t index) const {
    DCHECK(index < count_);
    return data_[index];
  }
  NativeT* data() const { return data_; }
  size_t Length() const { return count_; }
  size_t byte_offset() const { return 0; }

  bool HasView() const { return !view_.IsEmpty(); }
  engine::Local<ViewT> GetView() const { return view_.Get(isolate_); }

  // Replaces the array with one of `count` elements that starts with the old
  // contents (the caller publishes the new view where script needs it).
  void Grow(size_t count) {
    CHECK_GE(count, count_);
    Allocate(count, data_, count_);
  }

 private:
  void Allocate(size_t count, const NativeT* old_data, size_t old_count) {
    CHECK_LE(count, SIZE_MAX / sizeof(NativeT));
    engine::HandleScope scope(isolate_);
    std::unique_ptr<engine::BackingStore> store =
        engine::ArrayBuffer::NewBackingStore(isolate_, count * sizeof(NativeT));
    CHECK_NOT_NULL(store);
    auto* data = static_cast<NativeT*>(store->Data());
    if (old_count > 0) memcpy(data, old_data, old_count * sizeof(NativeT));
    std::shared_ptr<engine::BackingStore> shared(std::move(store));
    engine::Local<engine::ArrayBuffer> buffer =
        engine::ArrayBuffer::New(isolate_, shared).ToLocalChecked();
    engine::Local<ViewT> view = ViewT::New(buffer, 0, count).ToLocalChecked();
    view_.Reset(isolate_, view);
    store_ = std::move(shared);
    data_ = data;
    count_ = count;
  }

  engine::Isolate* isolate_;
  size_t count_ = 0;
  NativeT* data_ = nullptr;
  engine::Global<ViewT> view_;
  std::shared_ptr<engine::BackingStore> store_;
};

using SharedUint8Array = ScriptSharedArray<uint8_t, engine::Uint8Array>;
using SharedUint32Array = ScriptSharedArray<uint32_t, engine::Uint32Array>;
using SharedInt32Array = ScriptSharedArray<int32_t, engine::Int32Array>;
using SharedFloat64Array = ScriptSharedArray<double, engine::Float64Array>;

}  // namespace fesk

#endif  // FESK_CORE_SCRIPT_SHARED_ARRAY_H_
