// The buffer binding: the native side of the script-visible buffer class.
// The built-in buffer script calls it to install the buffer prototype, to
// turn byte ranges into strings and strings into byte ranges in each
// encoding, to compare, copy, fill, search and byte-swap (buffer_ops.cc,
// buffer_index_of.cc), and to share the allocator's zero-fill flag.
//
// The binding object gets 34 functions and 2 numbers: the largest buffer
// length and the longest string this runtime makes (byte_encoding.h). The
// slice and write methods take the buffer as their receiver.
//
// Easy to get wrong: a write takes the receiver's memory only after its
// arguments are converted (a conversion may run script), and writes no
// further than the receiver's length at that time. The zero-fill toggle is a
// Uint32Array over the allocator's flag itself, so script writes take effect
// at once; it is marked untransferable so that it never leaves the isolate
// whose allocator it points into.
#include <algorithm>
#include <climits>
#include <cstring>

#include "core/assert.h"
#include "core/binding.h"
#include "core/binding_methods.h"
#include "core/buffer_allocator.h"
#include "core/coded_errors.h"
#include "core/environment.h"
#include "encoding/buffer_binding.h"
#include "encoding/buffer_helpers.h"
#include "encoding/byte_encoding.h"

namespace fesk {
namespace buffer_binding {

namespace {

void SetBufferPrototype(const Info& info) {
  CHECK_ARG(info, 0, IsObject);
  Environment* env = GetCallerEnvironment(info);
  env->set_buffer_prototype_object(info[0].As<engine::Object>());
}

void CreateFromString(const Info& info) {
  CHECK_ARG(info, 0, IsString);
  CHECK_ARG(info, 1, IsInt32);
  const int32_t encoding = info[1].As<engine::Int32>()->Value();
  CHECK(IsByteEncoding(encoding));
  engine::Local<engine::Uint8Array> buffer;
  if (BufferFromString(info.GetIsolate(), info[0], static_cast<ByteEncoding>(encoding))
          .ToLocal(&buffer)) {
    info.GetReturnValue().Set(buffer);
  }
}

void ByteLengthUtf8(const Info& info) {
  CHECK_ARG(info, 0, IsString);
  info.GetReturnValue().Set(info[0].As<engine::String>()->Utf8Length(info.GetIsolate()));
}

void DetachArrayBuffer(const Info& info) {
  engine::Isolate* isolate = info.GetIsolate();
  if (!info[0]->IsArrayBuffer()) return;
  engine::Local<engine::ArrayBuffer> buffer = info[0].As<engine::ArrayBuffer>();
  if (!buffer->IsDetachable()) return;
  std::shared_ptr<engine::BackingStore> store = buffer->GetBackingStore();
  if (buffer->Detach().IsNothing()) return;
  engine::Local<engine::ArrayBuffer> moved;
  if (engine::ArrayBuffer::New(isolate, std::move(store)).ToLocal(&moved)) {
    info.GetReturnValue().Set(moved);
  }
}

// Runs write(bytes) over the bytes of `view`, where write stores what it
// writes from `offset` on and answers how many bytes that was. A small view
// that script made has no buffer object yet, and making one moves its bytes
// out of the object and costs more than most writes: such a view is written
// through a borrowed copy, of which only the bytes written go back.
template <typename WriteFn>
size_t WriteIntoView(engine::Isolate* isolate, engine::Local<engine::ArrayBufferView> view,
                     size_t offset, WriteFn write) {
  if (view->HasBuffer() || view->ByteLength() == 0) return write(BufferData(view));
  engine::BufferBorrow borrow(isolate, view, engine::BufferBorrow::Use::kFill);
  const size_t written = write(reinterpret_cast<char*>(borrow.data()));
  borrow.WriteBack(offset, written);
  return written;
}

void EncodeInto(const Info& info) {
  CHECK_ARG_COUNT(info, 3);
  CHECK_ARG(info, 0, IsString);
  CHECK_ARG(info, 1, IsUint8Array);
  CHECK_ARG(info, 2, IsUint32Array);
  // Where the counts of characters read and bytes written go.
  CHECK_ARG_IF(info, 2, BufferLength(info[2]) >= 2 * sizeof(uint32_t), "Uint32Array of 2 elements");
  engine::Isolate* isolate = info.GetIsolate();
  engine::Local<engine::String> source = info[0].As<engine::String>();
  source->Flatten(isolate);
  const size_t capacity = BufferLength(info[1]);
  int read = 0;
  const size_t written =
      WriteIntoView(isolate, info[1].As<engine::ArrayBufferView>(), 0, [&](char* destination) {
        CHECK(destination != nullptr || capacity == 0);
        return static_cast<size_t>(source->WriteUtf8(
            isolate, destination, static_cast<int>(std::min<size_t>(capacity, INT_MAX)), &read,
            engine::String::NO_NULL_TERMINATION | engine::String::REPLACE_INVALID_UTF8));
      });
  const uint32_t results[2] = {static_cast<uint32_t>(read), static_cast<uint32_t>(written)};
  WriteIntoView(isolate, info[2].As<engine::ArrayBufferView>(), 0, [&](char* data) {
    memcpy(data, results, sizeof(results));
    return sizeof(results);
  });
}

// A Buffer of `length` bytes over memory of the runtime's allocator, left
// as it comes unless the second argument is true. The script sends only
// large lengths this way, within the buffer limit: the allocator asks for
// huge pages for such blocks, which the engine's own allocations never do.
void AllocateUnsafe(const Info& info) {
  CHECK_ARG_COUNT(info, 2);
  CHECK_ARG(info, 0, IsNumber);
  const double length = info[0].As<engine::Number>()->Value();
  CHECK(length >= 0 && length <= static_cast<double>(kMaxBufferLength));
  engine::Local<engine::Uint8Array> buffer;
  if (!BufferAllocate(GetCallerEnvironment(info), static_cast<size_t>(length)).ToLocal(&buffer)) {
    return;
  }
  if (info[1]->IsTrue()) memset(BufferData(buffer), 0, static_cast<size_t>(length));
  info.GetReturnValue().Set(buffer);
}

void EncodeUtf8(const Info& info) {
  CHECK_ARG_COUNT(info, 1);
  CHECK_ARG(info, 0, IsString);
  engine::Isolate* isolate = info.GetIsolate();
  Environment* env = GetCallerEnvironment(info);
  engine::Local<engine::String> source = info[0].As<engine::String>();
  const size_t length = static_cast<size_t>(source->Utf8Length(isolate));
  std::unique_ptr<engine::BackingStore> store = engine::ArrayBuffer::NewBackingStore(
      isolate, length, engine::BackingStoreInitializationMode::kUninitialized);
  if (BufferAllocator* allocator = env->isolate_data()->allocator()) allocator->set_zero_fill(true);
  CHECK(store != nullptr);
  source->WriteUtf8(isolate, static_cast<char*>(store->Data()), -1, nullptr,
                    engine::String::NO_NULL_TERMINATION | engine::String::REPLACE_INVALID_UTF8);
  engine::Local<engine::ArrayBuffer> buffer;
  engine::Local<engine::Uint8Array> view;
  if (engine::ArrayBuffer::New(isolate, std::shared_ptr<engine::BackingStore>(std::move(store)))
          .ToLocal(&buffer) &&
      engine::Uint8Array::New(buffer, 0, length).ToLocal(&view)) {
    info.GetReturnValue().Set(view);
  }
}

template <ByteEncoding kEncoding>
void Slice(const Info& info) {
  engine::Isolate* isolate = info.GetIsolate();
  engine::Local<engine::Value> receiver = info.This();
  if (!receiver->IsArrayBufferView()) return ThrowNotABuffer(isolate);
  if (BufferLength(receiver) == 0) return info.GetReturnValue().SetEmptyString();
  size_t start, end;
  if (!ReadIndexArgument(info, 0, 0, &start) ||
      !ReadIndexArgument(info, 1, BufferLength(receiver), &end)) {
    return;
  }
  end = std::max(start, end);
  StableBytes bytes(receiver);
  if (end > bytes.length()) return ThrowIndexOutOfRange(isolate);
  engine::Local<engine::Value> error;
  engine::Local<engine::Value> result;
  if (!EncodeBytes(isolate, bytes.data() + start, end - start, kEncoding, &error)
           .ToLocal(&result)) {
    CHECK(!error.IsEmpty());
    isolate->ThrowException(error);
    return;
  }
  info.GetReturnValue().Set(result);
}

template <ByteEncoding kEncoding>
void Write(const Info& info) {
  engine::Isolate* isolate = info.GetIsolate();
  engine::Local<engine::Value> receiver = info.This();
  if (!receiver->IsArrayBufferView()) return ThrowNotABuffer(isolate);
  if (!info[0]->IsString()) {
    isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kInvalidArgType,
                                           "The \"string\" argument must be of type string"));
    return;
  }
  engine::Local<engine::String> string = info[0].As<engine::String>();
  size_t offset, max_length;
  if (!ReadIndexArgument(info, 1, 0, &offset) ||
      !ReadIndexArgument(info, 2, SIZE_MAX, &max_length)) {
    return;
  }
  const size_t length = BufferLength(receiver);
  if (offset > length) {
    isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kBufferOutOfBounds,
                                           "\"offset\" is outside of buffer bounds"));
    return;
  }
  max_length = std::min(max_length, length - offset);
  if (max_length == 0) return info.GetReturnValue().Set(0);
  // Flattening may collect: done before the receiver's memory is taken.
  string->Flatten(isolate);
  const size_t written =
      WriteIntoView(isolate, receiver.As<engine::ArrayBufferView>(), offset, [&](char* data) {
        CHECK_NOT_NULL(data);
        return WriteString(isolate, data + offset, max_length, string, kEncoding);
      });
  info.GetReturnValue().Set(static_cast<uint32_t>(written));
}

void GetZeroFillToggle(const Info& info) {
  Environment* env = GetCallerEnvironment(info);
  engine::Isolate* isolate = env->isolate();
  engine::Local<engine::ArrayBuffer> buffer;
  if (BufferAllocator* allocator = env->isolate_data()->allocator()) {
    // The allocator outlives the isolate, so the store frees nothing.
    std::shared_ptr<engine::BackingStore> store = engine::ArrayBuffer::NewBackingStore(
        allocator->zero_fill_field(), sizeof(uint32_t), engine::BackingStore::EmptyDeleter,
        nullptr);
    buffer = engine::ArrayBuffer::New(isolate, std::move(store)).ToLocalChecked();
  } else {
    buffer = engine::ArrayBuffer::New(isolate, sizeof(uint32_t)).ToLocalChecked();
  }
  buffer
      ->SetPrivate(env->context(), env->isolate_data()->external_buffer_private_symbol(),
                   engine::True(isolate))
      .Check();
  info.GetReturnValue().Set(engine::Uint32Array::New(buffer, 0, 1).ToLocalChecked());
}

// Installed in this order, the two numbers between the two tables.
const BindingMember kMembers[] = {
    {"setBufferPrototype", SetBufferPrototype, false},
    {"createFromString", CreateFromString, true},
    {"byteLengthUtf8", ByteLengthUtf8, true},
    {"copy", Copy, false},
    {"concat", Concat, false},
    {"compare", Compare, true},
    {"compareRanges", CompareRanges, true},
    {"fill", Fill, false},
    {"indexOfBuffer", IndexOfBuffer, true},
    {"indexOfByte", IndexOfByte, true},
    {"indexOfString", IndexOfString, true},
    {"detachArrayBuffer", DetachArrayBuffer, false},
    {"copyArrayBuffer", CopyArrayBuffer, false},
    {"swap16", Swap16, false},
    {"swap32", Swap32, false},
    {"swap64", Swap64, false},
    {"encodeInto", EncodeInto, false},
    {"encodeUtf8", EncodeUtf8, true},
    {"allocateUnsafe", AllocateUnsafe, false},
    BindingConstant("kMaxLength", static_cast<double>(kMaxBufferLength)),
    BindingConstant("kStringMaxLength", static_cast<double>(kMaxStringLength)),
    {"asciiSlice", Slice<kAscii>, true},
    {"base64Slice", Slice<kBase64>, true},
    {"base64urlSlice", Slice<kBase64Url>, true},
    {"latin1Slice", Slice<kLatin1>, true},
    {"hexSlice", Slice<kHex>, true},
    {"ucs2Slice", Slice<kUcs2>, true},
    {"utf8Slice", Slice<kUtf8>, true},
    {"asciiWrite", Write<kAscii>, false},
    {"base64Write", Write<kBase64>, false},
    {"base64urlWrite", Write<kBase64Url>, false},
    {"latin1Write", Write<kLatin1>, false},
    {"hexWrite", Write<kHex>, false},
    {"ucs2Write", Write<kUcs2>, false},
    {"utf8Write", Write<kUtf8>, false},
    {"getZeroFillToggle", GetZeroFillToggle, false},
};

}  // namespace

bool ReadIndexArgument(const Info& info, int index, size_t default_value, size_t* out) {
  engine::Local<engine::Value> argument = info[index];
  if (argument->IsUndefined()) {
    *out = default_value;
    return true;
  }
  engine::Isolate* isolate = info.GetIsolate();
  int64_t value;
  if (!argument->IntegerValue(isolate->GetCurrentContext()).To(&value)) return false;
  if (value < 0) {
    ThrowIndexOutOfRange(isolate);
    return false;
  }
  *out = static_cast<size_t>(value);
  return true;
}

void ThrowNotABuffer(engine::Isolate* isolate) {
  isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kInvalidArgType,
                                         "The argument must be a buffer or a typed array"));
}

void ThrowIndexOutOfRange(engine::Isolate* isolate) {
  isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kIndexOutOfRange, "Index out of range"));
}

}  // namespace buffer_binding

FESK_BINDING(buffer, buffer_binding::kMembers);

}  // namespace fesk
