// The buffer binding's byte operations: compare, compare ranges, copy,
// copy between array buffers, concatenation, fill and the byte-order swaps.
//
// Easy to get wrong: a fill value's conversion may run script that shrinks
// or detaches the buffer, so the range is checked again after it; and the
// copy and fill source may be the target's own memory, so bytes are moved
// with memmove. Reading a list item may run script (a getter) that shrinks
// or detaches an item read before, so concatenation copies each item at its
// length at the time of the copy, never more than it measured.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/assert.h"
#include "core/binding_methods.h"
#include "core/buffer_allocator.h"
#include "core/coded_errors.h"
#include "core/environment.h"
#include "core/per_isolate_data.h"
#include "core/value_bytes.h"
#include "encoding/buffer_binding.h"
#include "encoding/buffer_helpers.h"
#include "encoding/byte_encoding.h"
#include "encoding/byte_swap.h"
#include "encoding/encoding_names.h"

namespace fesk {
namespace buffer_binding {

namespace {

void ThrowStartOutOfRange(engine::Isolate* isolate, const char* which) {
  isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kIndexOutOfRange,
                                         "The value of \"%s\" is out of range", which));
}

// -1, 0 or 1 for the bytes compared and then the lengths.
int CompareBytes(const char* a, size_t a_length, const char* b, size_t b_length) {
  const size_t common = std::min(a_length, b_length);
  if (common > 0) {
    const int order = memcmp(a, b, common);
    if (order != 0) return order < 0 ? -1 : 1;
  }
  if (a_length > b_length) return 1;
  if (a_length < b_length) return -1;
  return 0;
}

// The memory of a view that is about to be written; null only when empty.
char* WritableData(engine::Local<engine::Value> view, size_t length) {
  char* data = BufferData(view);
  CHECK(data != nullptr || length == 0);
  return data;
}

// Copies the first `filled` bytes of the range over the rest, doubling.
void FillByDoubling(char* range, size_t filled, size_t length) {
  while (filled < length - filled) {
    memcpy(range + filled, range, filled);
    filled *= 2;
  }
  if (filled < length) memcpy(range + filled, range, length - filled);
}

template <void (*kSwap)(char*, size_t)>
void SwapMethod(const Info& info) {
  engine::Isolate* isolate = info.GetIsolate();
  if (!info[0]->IsArrayBufferView()) return ThrowNotABuffer(isolate);
  const size_t length = BufferLength(info[0]);
  kSwap(WritableData(info[0], length), length);
  info.GetReturnValue().Set(info[0]);
}

}  // namespace

void Compare(const Info& info) {
  engine::Isolate* isolate = info.GetIsolate();
  if (!info[0]->IsArrayBufferView() || !info[1]->IsArrayBufferView()) {
    return ThrowNotABuffer(isolate);
  }
  StableBytes a(info[0]);
  StableBytes b(info[1]);
  info.GetReturnValue().Set(CompareBytes(a.data(), a.length(), b.data(), b.length()));
}

void CompareRanges(const Info& info) {
  engine::Isolate* isolate = info.GetIsolate();
  if (!info[0]->IsArrayBufferView() || !info[1]->IsArrayBufferView()) {
    return ThrowNotABuffer(isolate);
  }
  size_t target_start, source_start, target_end, source_end;
  if (!ReadIndexArgument(info, 2, 0, &target_start) ||
      !ReadIndexArgument(info, 3, 0, &source_start) ||
      !ReadIndexArgument(info, 4, BufferLength(info[1]), &target_end) ||
      !ReadIndexArgument(info, 5, BufferLength(info[0]), &source_end)) {
    return;
  }
  StableBytes source(info[0]);
  StableBytes target(info[1]);
  if (source_start > source.length()) return ThrowStartOutOfRange(isolate, "sourceStart");
  if (target_start > target.length()) return ThrowStartOutOfRange(isolate, "targetStart");
  CHECK_LE(source_start, source_end);
  CHECK_LE(target_start, target_end);
  const size_t source_range = source_end - source_start;
  const size_t target_range = target_end - target_start;
  const size_t common = std::min({source_range, target_range, source.length() - source_start,
                                  target.length() - target_start});
  int order = common == 0 ? 0 : memcmp(source.data() + source_start,
                                       target.data() + target_start, common);
  if (order == 0) {
    order = source_range > target_range ? 1 : source_range < target_range ? -1 : 0;
  } else {
    order = order < 0 ? -1 : 1;
  }
  info.GetReturnValue().Set(order);
}

void Copy(const Info& info) {
  engine::Isolate* isolate = info.GetIsolate();
  if (!info[0]->IsArrayBufferView() || !info[1]->IsArrayBufferView()) {
    return ThrowNotABuffer(isolate);
  }
  size_t target_start, source_start, source_end;
  if (!ReadIndexArgument(info, 2, 0, &target_start) ||
      !ReadIndexArgument(info, 3, 0, &source_start) ||
      !ReadIndexArgument(info, 4, BufferLength(info[0]), &source_end)) {
    return;
  }
  StableBytes source(info[0]);
  const size_t target_length = BufferLength(info[1]);
  if (target_start >= target_length || source_start >= source_end) {
    return info.GetReturnValue().Set(0);
  }
  if (source_start > source.length()) return ThrowStartOutOfRange(isolate, "sourceStart");
  const size_t room = target_length - target_start;
  const size_t count =
      std::min({source_end - source_start, room, source.length() - source_start});
  char* target = WritableData(info[1], target_length);
  if (count > 0) memmove(target + target_start, source.data() + source_start, count);
  info.GetReturnValue().Set(static_cast<double>(count));
}

namespace {

// Concat's road for an ordinary array that holds all its items itself: no
// script can run from here to the end, so the items are read in chunks
// straight from the array's storage, without a handle per item.
//
// The items' places are good only until something may collect, which
// making the result's objects may do. So without a total, the bytes are
// copied in the same pass that measures them, into memory that grows by
// reallocation (which never collects; large blocks grow by remapping, not
// copying), and the script objects are made over it afterwards. Long lists
// of small buffers are bound by reading the item objects, so one pass
// instead of a measuring pass and a copying pass is most of the cost.
//
// The result is written in full at once, so its memory is made for that
// (no huge pages; see BufferAllocator) and its pages are faulted in ahead of
// the copy, a few MiB at a time so that a guess too large costs no memory.
class StoredConcat {
 public:
  StoredConcat(const Info& info, engine::Local<engine::Array> list, uint32_t count)
      : info_(info),
        isolate_(info.GetIsolate()),
        allocator_(GetCallerEnvironment(info)->isolate_data()->allocator()),
        list_(list),
        count_(count) {
    if (allocator_ != nullptr) allocator_->set_written_at_once(true);
  }
  ~StoredConcat() {
    if (allocator_ != nullptr) allocator_->set_written_at_once(false);
  }
  StoredConcat(const StoredConcat&) = delete;
  StoredConcat& operator=(const StoredConcat&) = delete;

  void Run(double requested) {
    if (requested >= 0) return CopyInto(static_cast<size_t>(requested));
    std::unique_ptr<engine::BackingStore> store;
    switch (CopyGrowing(&store)) {
      case Outcome::kDone:
        return Finish(std::move(store));
      case Outcome::kRefused:
        return;
      case Outcome::kOtherRoad:
        break;
    }
    // Too large, or memory short: measure first, so that the allocation's
    // own error (after its low-memory retry) is what the caller sees.
    size_t total = 0;
    for (uint32_t i = 0; i < count_;) {
      const uint32_t n = ReadChunk(i);
      for (uint32_t k = 0; k < n; ++k) total += chunk_[k].length;
      if (n < Wanted(i)) return Refuse(i + n);
      i += n;
    }
    CopyInto(total);
  }

 private:
  enum class Outcome { kDone, kRefused, kOtherRoad };
  static constexpr uint32_t kChunk = 256;
  // Smaller results mostly reuse memory already present; larger ones are
  // faulted in this much at a time.
  static constexpr size_t kPrefaultFrom = size_t{2} << 20;
  static constexpr size_t kPrefaultStep = size_t{4} << 20;

  uint32_t Wanted(uint32_t i) const { return std::min(kChunk, count_ - i); }
  uint32_t ReadChunk(uint32_t i) { return list_->GetStoredUint8ArrayBytes(i, Wanted(i), chunk_); }

  // Copies chunk_[0, n) to `out`, at most `room` bytes; the bytes copied.
  static size_t CopyChunk(const engine::Array::Bytes* chunk, uint32_t n, char* out, size_t room) {
    size_t position = 0;
    for (uint32_t k = 0; k < n && position < room; ++k) {
      // The bytes lie elsewhere than the objects just read: asking for them
      // a few items ahead overlaps those cache misses too.
      if (k + 4 < n) __builtin_prefetch(chunk[k + 4].data);
      const size_t length = std::min(chunk[k].length, room - position);
      if (length > 0) memcpy(out + position, chunk[k].data, length);
      position += length;
    }
    return position;
  }

  // The whole copy into memory that grows as needed. kOtherRoad when the
  // sum passes the largest buffer or memory runs short.
  Outcome CopyGrowing(std::unique_ptr<engine::BackingStore>* result) {
    if (count_ == 0) {
      *result = NewUninitializedStore(isolate_, 0);
      return *result ? Outcome::kDone : Outcome::kOtherRoad;
    }
    // The first chunk's lengths guess the total; a list of equal items (the
    // usual case) then needs no growth at all.
    uint32_t n = ReadChunk(0);
    if (n == 0) {
      Refuse(0);
      return Outcome::kRefused;
    }
    size_t sample = 0;
    for (uint32_t k = 0; k < n; ++k) sample += chunk_[k].length;
    const double guess = std::ceil(static_cast<double>(sample) / n * count_);
    if (guess > kMaxBufferLength) return Outcome::kOtherRoad;
    size_t capacity = std::max<size_t>(static_cast<size_t>(guess), 1);
    std::unique_ptr<engine::BackingStore> store =
        engine::ArrayBuffer::NewBackingStore(isolate_, capacity,
                                             engine::BackingStoreInitializationMode::kUninitialized);
    if (!store) return Outcome::kOtherRoad;
    size_t position = 0;
    size_t prefaulted = capacity < kPrefaultFrom ? capacity : 0;
    for (uint32_t i = 0; i < count_;) {
      // The first chunk is read again too: the allocation above came after
      // it. Between a chunk's read and its copy only memory is reallocated,
      // which never collects.
      n = ReadChunk(i);
      size_t need = position;
      for (uint32_t k = 0; k < n; ++k) need += chunk_[k].length;
      if (need > kMaxBufferLength) return Outcome::kOtherRoad;
      if (need > capacity) {
        capacity = std::min<size_t>(std::max(need, capacity * 2), kMaxBufferLength);
        store = engine::BackingStore::Reallocate(isolate_, std::move(store), capacity);
        if (!store) return Outcome::kOtherRoad;
      }
      char* data = static_cast<char*>(store->Data());
      if (need > prefaulted) {
        const size_t until = std::min(capacity, std::max(need, prefaulted + kPrefaultStep));
        PrefaultForWrite(data + prefaulted, until - prefaulted);
        prefaulted = until;
      }
      position += CopyChunk(chunk_, n, data + position, capacity - position);
      if (n < Wanted(i)) {
        Refuse(i + n);
        return Outcome::kRefused;
      }
      i += n;
    }
    if (position < capacity) {
      store = engine::BackingStore::Reallocate(isolate_, std::move(store), position);
      if (!store) return Outcome::kOtherRoad;
    }
    *result = std::move(store);
    return Outcome::kDone;
  }

  // The copy into a buffer of `total` bytes made first; the rest is zero.
  void CopyInto(size_t total) {
    engine::Local<engine::Uint8Array> result;
    if (!BufferAllocate(GetCallerEnvironment(info_), total).ToLocal(&result)) return;
    char* out = BufferData(result);
    if (total >= kPrefaultFrom) PrefaultForWrite(out, total);
    size_t position = 0;
    for (uint32_t i = 0; i < count_ && position < total;) {
      const uint32_t n = ReadChunk(i);
      position += CopyChunk(chunk_, n, out + position, total - position);
      if (n < Wanted(i) && position < total) return Refuse(i + n);
      i += n;
    }
    if (position < total) memset(out + position, 0, total - position);
    info_.GetReturnValue().Set(result);
  }

  void Finish(std::unique_ptr<engine::BackingStore> store) {
    Environment* env = GetCallerEnvironment(info_);
    const size_t length = store->ByteLength();
    engine::Local<engine::ArrayBuffer> buffer;
    engine::Local<engine::Uint8Array> result;
    if (!engine::ArrayBuffer::New(isolate_, std::shared_ptr<engine::BackingStore>(std::move(store)))
             .ToLocal(&buffer) ||
        !BufferFromArrayBuffer(env, buffer, 0, length).ToLocal(&result)) {
      return;
    }
    info_.GetReturnValue().Set(result);
  }

  void Refuse(uint32_t index) {
    // A value the array holds itself: reading it runs no script.
    engine::Local<engine::Value> item;
    if (!list_->Get(isolate_->GetCurrentContext(), index).ToLocal(&item)) return;
    engine::Local<engine::Value> pair[] = {engine::Integer::NewFromUnsigned(isolate_, index),
                                           item};
    info_.GetReturnValue().Set(engine::Array::New(isolate_, pair, 2));
  }

  const Info& info_;
  engine::Isolate* const isolate_;
  BufferAllocator* const allocator_;
  const engine::Local<engine::Array> list_;
  const uint32_t count_;
  engine::Array::Bytes chunk_[kChunk];
};

}  // namespace

// concat(list, count, total): the first `count` items of `list` copied one
// after another into a new buffer of `total` bytes, or of their summed
// length when `total` is -1; bytes no item fills are zero. Each item is read
// once. An item that is not a Uint8Array gives [index, item] instead, for
// the script to throw its coded error with.
//
// A plain array whose items are all stored values takes StoredConcat's road,
// with no script able to run; anything else (a proxy, getters, holes) is
// read item by item with Get, which may run script between the copies.
void Concat(const Info& info) {
  CHECK_ARG(info, 0, IsObject);
  CHECK_ARG(info, 1, IsNumber);
  CHECK_ARG(info, 2, IsNumber);
  engine::Isolate* isolate = info.GetIsolate();
  engine::Local<engine::Context> context = isolate->GetCurrentContext();
  engine::Local<engine::Object> list = info[0].As<engine::Object>();
  const double count_value = info[1].As<engine::Number>()->Value();
  const uint32_t count = std::isnan(count_value) || count_value <= 0 ? 0
                         : count_value >= UINT32_MAX              ? UINT32_MAX
                                                                  : static_cast<uint32_t>(count_value);
  const double requested = info[2].As<engine::Number>()->Value();
  if (list->IsArray() && list.As<engine::Array>()->HoldsStoredElements(count)) {
    return StoredConcat(info, list.As<engine::Array>(), count).Run(requested);
  }
  auto refuse = [&](uint32_t index, engine::Local<engine::Value> item) {
    engine::Local<engine::Value> pair[] = {engine::Integer::NewFromUnsigned(isolate, index), item};
    info.GetReturnValue().Set(engine::Array::New(isolate, pair, 2));
  };
  // The items read so far, when every one must be checked before anything
  // is made.
  std::vector<engine::Local<engine::Value>> items;
  const uint8_t* data;
  size_t length;
  // Without a total, every item is read and checked before anything is
  // made, and their lengths give the total.
  size_t total = 0;
  if (requested < 0) {
    for (uint32_t i = 0; i < count; ++i) {
      engine::Local<engine::Value> item;
      if (!list->Get(context, i).ToLocal(&item)) return;
      items.push_back(item);
      if (!item->GetUint8ArrayBytes(&data, &length)) return refuse(i, item);
      total += length;
    }
  } else {
    total = static_cast<size_t>(requested);
  }
  engine::Local<engine::Uint8Array> result;
  if (!BufferAllocate(GetCallerEnvironment(info), total).ToLocal(&result)) return;
  // The runtime's own memory: it stays put while item getters run. An
  // item's bytes are looked up again right before its copy, as the
  // allocation or a getter may have moved, shrunk or detached them.
  char* out = BufferData(result);
  size_t position = 0;
  for (uint32_t i = 0; i < count && position < total; ++i) {
    engine::Local<engine::Value> item;
    if (requested < 0) {
      item = items[i];
    } else if (!list->Get(context, i).ToLocal(&item)) {
      return;
    }
    if (!item->GetUint8ArrayBytes(&data, &length)) return refuse(i, item);
    const size_t n = std::min(length, total - position);
    if (n > 0) memcpy(out + position, data, n);
    position += n;
  }
  if (position < total) memset(out + position, 0, total - position);
  info.GetReturnValue().Set(result);
}

void CopyArrayBuffer(const Info& info) {
  auto data_of = [](engine::Local<engine::Value> value) -> char* {
    if (value->IsSharedArrayBuffer()) {
      return static_cast<char*>(value.As<engine::SharedArrayBuffer>()->Data());
    }
    CHECK(value->IsArrayBuffer());
    return static_cast<char*>(value.As<engine::ArrayBuffer>()->Data());
  };
  auto length_of = [](engine::Local<engine::Value> value) -> size_t {
    return value->IsSharedArrayBuffer() ? value.As<engine::SharedArrayBuffer>()->ByteLength()
                                        : value.As<engine::ArrayBuffer>()->ByteLength();
  };
  CHECK_ARG_IF(info, 0, info[0]->IsArrayBuffer() || info[0]->IsSharedArrayBuffer(), "ArrayBuffer");
  CHECK_ARG(info, 1, IsUint32);
  CHECK_ARG_IF(info, 2, info[2]->IsArrayBuffer() || info[2]->IsSharedArrayBuffer(), "ArrayBuffer");
  CHECK_ARG(info, 3, IsUint32);
  CHECK_ARG(info, 4, IsUint32);
  const size_t destination_offset = info[1].As<engine::Uint32>()->Value();
  const size_t source_offset = info[3].As<engine::Uint32>()->Value();
  const size_t count = info[4].As<engine::Uint32>()->Value();
  char* destination = data_of(info[0]);
  const char* source = data_of(info[2]);
  if (destination_offset + count > length_of(info[0]) || source_offset + count > length_of(info[2])) {
    return ThrowIndexOutOfRange(info.GetIsolate());
  }
  if (count > 0) memmove(destination + destination_offset, source + source_offset, count);
}

void Fill(const Info& info) {
  engine::Isolate* isolate = info.GetIsolate();
  if (!info[0]->IsArrayBufferView()) return ThrowNotABuffer(isolate);
  size_t start, end;
  if (!ReadIndexArgument(info, 2, 0, &start) || !ReadIndexArgument(info, 3, 0, &end)) return;
  auto range_invalid = [&] { return end < start || end > BufferLength(info[0]); };
  if (range_invalid()) return info.GetReturnValue().Set(-2);
  const size_t fill_length = end - start;
  engine::Local<engine::Value> value = info[1];

  size_t pattern_length;
  if (value->IsArrayBufferView()) {
    StableBytes pattern(value);
    pattern_length = pattern.length();
    char* range = WritableData(info[0], end) + start;
    memmove(range, pattern.data(), std::min(pattern_length, fill_length));
  } else if (!value->IsString()) {
    uint32_t number;
    if (!value->Uint32Value(isolate->GetCurrentContext()).To(&number)) return;
    // The conversion may have run script that shrank the buffer.
    if (range_invalid()) return info.GetReturnValue().Set(-2);
    if (fill_length > 0) memset(WritableData(info[0], end) + start, number & 0xFF, fill_length);
    return;
  } else {
    engine::Local<engine::String> string = value.As<engine::String>();
    const ByteEncoding encoding = ParseEncodingArg(isolate, info[4], kUtf8);
    if (encoding == kUtf8) {
      Utf8Text text(isolate, string);
      pattern_length = text.length();
      memcpy(WritableData(info[0], end) + start, *text, std::min(pattern_length, fill_length));
    } else if (encoding == kUcs2) {
      Utf16Text text(isolate, string);
      pattern_length = 2 * text.length();
      memcpy(WritableData(info[0], end) + start, *text, std::min(pattern_length, fill_length));
    } else {
      string->Flatten(isolate);
      pattern_length = WriteString(isolate, WritableData(info[0], end) + start, fill_length,
                                   string, encoding);
    }
  }
  if (pattern_length >= fill_length) return;
  if (pattern_length == 0) return info.GetReturnValue().Set(-1);
  FillByDoubling(WritableData(info[0], end) + start, pattern_length, fill_length);
}

void Swap16(const Info& info) { SwapMethod<SwapBytes16>(info); }
void Swap32(const Info& info) { SwapMethod<SwapBytes32>(info); }
void Swap64(const Info& info) { SwapMethod<SwapBytes64>(info); }

}  // namespace buffer_binding
}  // namespace fesk
