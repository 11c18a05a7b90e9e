// Add-on array buffers, typed arrays, data views and byte buffers
// (fesk_addon.h).
//
// Easy to get wrong:
//  - a view's range is offset + count × element size (or length + offset
//    for a data view): both are computed with overflow checks, so that an
//    offset or count near 2^64 is refused instead of wrapping into range;
//  - a typed array checks alignment before length, and reports a range it
//    refused as OperationFailed, a data view as ExceptionWaiting; either way
//    the RangeError is the pending exception afterwards;
//  - memory an add-on hands over is released once, on the environment's
//    thread (the buffer helpers see to that), and its finalize function then
//    goes through CallFinalizer: from a native immediate, or at once during
//    teardown, never inside a collection.
#include "api/addon_env.h"
#include "core/coded_errors.h"
#include "encoding/buffer_helpers.h"

using fesk::FromAddonValue;
using fesk::ToAddonValue;

namespace {

// Facts about each kind that AddonMakeTypedArray needs before it asks the engine for a view: the
// element size drives both the alignment test and the byte count. One-byte kinds carry no message
// because any offset is a multiple of 1, so the branch that reads it is not reached for them.
struct TypedArrayKindInfo {
  size_t element_size;
  const char* misaligned_message;  // null for one-byte elements
};

// Indexed by AddonTypedArrayKind.
constexpr TypedArrayKindInfo kTypedArrayKinds[] = {
    {1, nullptr},
    {1, nullptr},
    {1, nullptr},
    {2, "The start offset of an Int16Array must be a multiple of 2"},
    {2, "The start offset of a Uint16Array must be a multiple of 2"},
    {4, "The start offset of an Int32Array must be a multiple of 4"},
    {4, "The start offset of a Uint32Array must be a multiple of 4"},
    {4, "The start offset of a Float32Array must be a multiple of 4"},
    {8, "The start offset of a Float64Array must be a multiple of 8"},
    {8, "The start offset of a BigInt64Array must be a multiple of 8"},
    {8, "The start offset of a BigUint64Array must be a multiple of 8"},
};
constexpr const char kTypedArrayRangeMessage[] =
    "The typed array does not fit inside its array buffer";
constexpr const char kDataViewRangeMessage[] =
    "The byte offset plus the byte length exceeds the array buffer's length";

// Expects a kind, alignment and range that the caller has already checked. Each case returns from
// inside the switch; a failed New breaks out to the shared empty return, and a kind without a case
// ends there too.
engine::MaybeLocal<engine::TypedArray> NewTypedArray(AddonTypedArrayKind kind,
                                                     engine::Local<engine::ArrayBuffer> buffer,
                                                     size_t offset, size_t length) {
  switch (kind) {
// The braces give each case its own made, whose class differs from case to case. Int16 with
// Int16Array expands to the enumerator AddonTypedArrayKindInt16 and a call to
// engine::Int16Array::New.
#define ADDON_TYPED_ARRAY_CASE(Kind, Class)                                    \
  case AddonTypedArrayKind##Kind: {                                            \
    engine::Local<engine::Class> made;                                         \
    if (!engine::Class::New(buffer, offset, length).ToLocal(&made)) break;     \
    return made;                                                               \
  }
    ADDON_TYPED_ARRAY_CASE(Int8, Int8Array)
    ADDON_TYPED_ARRAY_CASE(Uint8, Uint8Array)
    ADDON_TYPED_ARRAY_CASE(Uint8Clamped, Uint8ClampedArray)
    ADDON_TYPED_ARRAY_CASE(Int16, Int16Array)
    ADDON_TYPED_ARRAY_CASE(Uint16, Uint16Array)
    ADDON_TYPED_ARRAY_CASE(Int32, Int32Array)
    ADDON_TYPED_ARRAY_CASE(Uint32, Uint32Array)
    ADDON_TYPED_ARRAY_CASE(Float32, Float32Array)
    ADDON_TYPED_ARRAY_CASE(Float64, Float64Array)
    ADDON_TYPED_ARRAY_CASE(BigInt64, BigInt64Array)
    ADDON_TYPED_ARRAY_CASE(BigUint64, BigUint64Array)
#undef ADDON_TYPED_ARRAY_CASE
  }
  return engine::MaybeLocal<engine::TypedArray>();
}

// The reverse of NewTypedArray. The value must already be known to be a typed array, because the
// last kind is assumed rather than tested: anything else would be reported as BigUint64. A new
// kind needs its own test above the final return.
AddonTypedArrayKind KindOf(engine::Local<engine::Value> value) {
  if (value->IsInt8Array()) return AddonTypedArrayKindInt8;
  if (value->IsUint8Array()) return AddonTypedArrayKindUint8;
  if (value->IsUint8ClampedArray()) return AddonTypedArrayKindUint8Clamped;
  if (value->IsInt16Array()) return AddonTypedArrayKindInt16;
  if (value->IsUint16Array()) return AddonTypedArrayKindUint16;
  if (value->IsInt32Array()) return AddonTypedArrayKindInt32;
  if (value->IsUint32Array()) return AddonTypedArrayKindUint32;
  if (value->IsFloat32Array()) return AddonTypedArrayKindFloat32;
  if (value->IsFloat64Array()) return AddonTypedArrayKindFloat64;
  if (value->IsBigInt64Array()) return AddonTypedArrayKindBigInt64;
  return AddonTypedArrayKindBigUint64;
}

// The outs of the two view inspections: the buffer first (asking for it
// may make its object, and so collect), the data pointer last.
void InspectView(engine::Local<engine::ArrayBufferView> view, void** data,
                 AddonValue* array_buffer, size_t* byte_offset) {
  if (array_buffer != nullptr) *array_buffer = ToAddonValue(view->Buffer());
  if (byte_offset != nullptr) *byte_offset = view->ByteOffset();
  // Stays below the Buffer() call: if making the buffer object moved the bytes, a pointer read
  // earlier would be stale.
  if (data != nullptr) *data = fesk::BufferData(view);
}

// What a buffer over add-on memory keeps until the memory is released: it
// holds the environment alive until then.
struct AddonExternalBufferRecord {
  // The reference taken here is given back by ReleaseAddonExternalBuffer. The record keeps only a
  // raw environment pointer, so this count is what keeps that pointer valid until the release
  // runs.
  AddonExternalBufferRecord(AddonEnv env, AddonFinalize finalize, void* hint)
      : env(env), finalize(finalize), hint(hint) {
    env->Ref();
  }
  AddonEnv env;
  AddonFinalize finalize;
  // Filled in at release, from the pointer the buffer helper passes back.
  void* data = nullptr;
  // The add-on's own hint, not to be confused with the hint of the release callback, which is this
  // record.
  void* hint;
};

// The release callback that AddonMakeExternalBuffer registers. It takes back ownership of the
// record and must run once for each one, since it ends by deleting it.
void ReleaseAddonExternalBuffer(char* data, void* hint) {
  auto* record = static_cast<AddonExternalBufferRecord*>(hint);
  record->data = data;
  // The finalize function is optional; without one, the environment reference and the record are
  // still given up.
  if (record->finalize != nullptr) {
    record->env->CallFinalizer(record->finalize, record->data, record->hint);
  }
  // Must follow CallFinalizer: outside teardown that call queues an immediate with its own hold on
  // the environment, and dropping this reference first could destroy the environment before the
  // hold exists. The record can go right away, because the immediate has copies of data and hint.
  record->env->Unref();
  delete record;
}

}  // namespace

AddonStatus AddonMakeArrayBuffer(AddonEnv env, size_t byte_length, void** data,
                                 AddonValue* result) {
  ADDON_PREAMBLE(env);
  ADDON_CHECK_ARG(env, result);
  engine::Local<engine::ArrayBuffer> buffer;
  if (!engine::ArrayBuffer::New(env->isolate, byte_length).ToLocal(&buffer)) {
    return fesk::NoResult(env, try_catch);
  }
  // Points into the buffer's own storage, so it is of use only until the buffer is detached or
  // collected.
  if (data != nullptr) *data = buffer->Data();
  *result = ToAddonValue(buffer);
  ADDON_FINISH(env);
}

// Makes an external byte buffer and hands out the array buffer beneath it, so the null-data check,
// the ownership of the memory and the finalize call all follow AddonMakeExternalBuffer.
AddonStatus AddonMakeExternalArrayBuffer(AddonEnv env, void* data, size_t byte_length,
                                         AddonFinalize finalize, void* hint,
                                         AddonValue* result) {
  AddonValue view;
  // The view goes into a local, so a null result is accepted here although the inner call insists
  // on an out of its own. On failure the inner call has already recorded the last error, and its
  // status is passed on unchanged.
  AddonStatus status = AddonMakeExternalBuffer(env, byte_length, data, finalize, hint, &view);
  if (status != AddonStatusSuccess) return status;
  engine::Local<engine::Value> value = FromAddonValue(view);
  ADDON_RETURN_STATUS_IF_FALSE(env, value->IsTypedArray(), AddonStatusBadArgument);
  if (result != nullptr) *result = ToAddonValue(value.As<engine::TypedArray>()->Buffer());
  return env->ClearLastError();
}

// Both outs are optional. Nothing here makes an object or runs script, so no try_catch is set up.
AddonStatus AddonInspectArrayBuffer(AddonEnv env, AddonValue value, void** data,
                                    size_t* byte_length) {
  ADDON_CHECK_ENV(env);
  ADDON_CHECK_ARG(env, value);
  engine::Local<engine::Value> v = FromAddonValue(value);
  ADDON_RETURN_STATUS_IF_FALSE(env, v->IsArrayBuffer(), AddonStatusBadArgument);
  engine::Local<engine::ArrayBuffer> buffer = v.As<engine::ArrayBuffer>();
  if (data != nullptr) *data = buffer->Data();
  if (byte_length != nullptr) *byte_length = buffer->ByteLength();
  return env->ClearLastError();
}

AddonStatus AddonDetachArrayBuffer(AddonEnv env, AddonValue value) {
  ADDON_CHECK_ENV(env);
  ADDON_CHECK_ARG(env, value);
  engine::Local<engine::Value> v = FromAddonValue(value);
  ADDON_RETURN_STATUS_IF_FALSE(env, v->IsArrayBuffer(), AddonStatusNeedArrayBuffer);
  engine::Local<engine::ArrayBuffer> buffer = v.As<engine::ArrayBuffer>();
  // Has a status of its own, so that an add-on can tell a buffer that may not be detached from a
  // value that is no array buffer at all.
  ADDON_RETURN_STATUS_IF_FALSE(env, buffer->IsDetachable(), AddonStatusNeedDetachableBuffer);
  // A plain engine::TryCatch, not an AddonTryCatch: whatever Detach throws is dropped here and the
  // status alone reports it, instead of the exception becoming the pending one.
  engine::TryCatch try_catch(env->isolate);
  if (buffer->Detach().IsNothing()) return env->SetLastError(AddonStatusOperationFailed);
  return env->ClearLastError();
}

AddonStatus AddonMakeTypedArray(AddonEnv env, AddonTypedArrayKind kind, size_t length,
                                AddonValue array_buffer, size_t byte_offset,
                                AddonValue* result) {
  ADDON_PREAMBLE(env);
  ADDON_CHECK_ARG(env, array_buffer);
  ADDON_CHECK_ARG(env, result);
  engine::Local<engine::Value> value = FromAddonValue(array_buffer);
  ADDON_RETURN_STATUS_IF_FALSE(env, value->IsArrayBuffer(), AddonStatusBadArgument);
  // The kind comes from the add-on and is about to index kTypedArrayKinds. The cast turns a
  // negative kind into a large number, -1 into 4294967295, so one comparison refuses both ends.
  ADDON_RETURN_STATUS_IF_FALSE(
      env, static_cast<unsigned>(kind) <= AddonTypedArrayKindBigUint64, AddonStatusBadArgument);
  const TypedArrayKindInfo& info = kTypedArrayKinds[kind];
  // A Float64Array at offset 12 leaves 12 % 8 = 4 and is refused here, whatever its length and the
  // size of the buffer.
  if (byte_offset % info.element_size != 0) {
    AddonThrowRangeError(env, fesk::ErrorCodeText(fesk::ErrorCode::kAddonTypedArrayMisaligned),
                         info.misaligned_message);
    return env->SetLastError(AddonStatusOperationFailed);
  }
  engine::Local<engine::ArrayBuffer> buffer = value.As<engine::ArrayBuffer>();
  size_t bytes, end;
  // The order of the tests matters, since end means something only if bytes did not overflow. In a
  // 16-byte buffer, three Int32 elements at offset 4 take 12 bytes and end at 16, which fits; four
  // would end at 20 and are refused. With a 64-bit size_t, a length of 2^62 already overflows the
  // multiplication.
  if (__builtin_mul_overflow(length, info.element_size, &bytes) ||
      __builtin_add_overflow(byte_offset, bytes, &end) || end > buffer->ByteLength()) {
    AddonThrowRangeError(env, fesk::ErrorCodeText(fesk::ErrorCode::kAddonTypedArrayRange),
                         kTypedArrayRangeMessage);
    return env->SetLastError(AddonStatusOperationFailed);
  }
  engine::Local<engine::TypedArray> view;
  if (!NewTypedArray(kind, buffer, byte_offset, length).ToLocal(&view)) {
    return fesk::NoResult(env, try_catch);
  }
  *result = ToAddonValue(view);
  ADDON_FINISH(env);
}

AddonStatus AddonInspectTypedArray(AddonEnv env, AddonValue value, AddonTypedArrayKind* kind,
                                   size_t* length, void** data, AddonValue* array_buffer,
                                   size_t* byte_offset) {
  ADDON_CHECK_ENV(env);
  ADDON_CHECK_ARG(env, value);
  engine::Local<engine::Value> v = FromAddonValue(value);
  ADDON_RETURN_STATUS_IF_FALSE(env, v->IsTypedArray(), AddonStatusBadArgument);
  engine::Local<engine::TypedArray> array = v.As<engine::TypedArray>();
  if (kind != nullptr) *kind = KindOf(v);
  // Counts elements, not bytes: an Int32Array over 16 bytes reports 4.
  if (length != nullptr) *length = array->Length();
  InspectView(array, data, array_buffer, byte_offset);
  return env->ClearLastError();
}

// There is no alignment test, because a data view may start at any byte, and no multiplication,
// because its length is already in bytes.
AddonStatus AddonMakeDataView(AddonEnv env, size_t byte_length, AddonValue array_buffer,
                              size_t byte_offset, AddonValue* result) {
  ADDON_PREAMBLE(env);
  ADDON_CHECK_ARG(env, array_buffer);
  ADDON_CHECK_ARG(env, result);
  engine::Local<engine::Value> value = FromAddonValue(array_buffer);
  ADDON_RETURN_STATUS_IF_FALSE(env, value->IsArrayBuffer(), AddonStatusBadArgument);
  engine::Local<engine::ArrayBuffer> buffer = value.As<engine::ArrayBuffer>();
  size_t end;
  // In a 16-byte buffer, offset 12 with length 4 ends at 16 and fits, while length 5 ends at 17
  // and is refused. An empty view at offset 16 passes.
  if (__builtin_add_overflow(byte_offset, byte_length, &end) || end > buffer->ByteLength()) {
    AddonThrowRangeError(env, fesk::ErrorCodeText(fesk::ErrorCode::kAddonDataViewRange),
                         kDataViewRangeMessage);
    return env->SetLastError(AddonStatusExceptionWaiting);
  }
  engine::Local<engine::DataView> view;
  if (!engine::DataView::New(buffer, byte_offset, byte_length).ToLocal(&view)) {
    return fesk::NoResult(env, try_catch);
  }
  *result = ToAddonValue(view);
  ADDON_FINISH(env);
}

AddonStatus AddonInspectDataView(AddonEnv env, AddonValue value, size_t* byte_length,
                                 void** data, AddonValue* array_buffer, size_t* byte_offset) {
  ADDON_CHECK_ENV(env);
  ADDON_CHECK_ARG(env, value);
  engine::Local<engine::Value> v = FromAddonValue(value);
  ADDON_RETURN_STATUS_IF_FALSE(env, v->IsDataView(), AddonStatusBadArgument);
  engine::Local<engine::DataView> view = v.As<engine::DataView>();
  if (byte_length != nullptr) *byte_length = view->ByteLength();
  InspectView(view, data, array_buffer, byte_offset);
  return env->ClearLastError();
}

AddonStatus AddonMakeBuffer(AddonEnv env, size_t size, void** data, AddonValue* result) {
  ADDON_PREAMBLE(env);
  ADDON_CHECK_ARG(env, result);
  engine::Local<engine::Uint8Array> buffer;
  if (!fesk::BufferAllocateForIsolate(env->isolate, size).ToLocal(&buffer)) {
    return fesk::NoResult(env, try_catch);
  }
  if (data != nullptr) *data = fesk::BufferData(buffer);
  *result = ToAddonValue(buffer);
  ADDON_FINISH(env);
}

AddonStatus AddonMakeBufferCopy(AddonEnv env, size_t length, const void* data,
                                void** result_data, AddonValue* result) {
  ADDON_PREAMBLE(env);
  ADDON_CHECK_ARG(env, result);
  // A null pointer is acceptable only when there is nothing to copy.
  ADDON_RETURN_STATUS_IF_FALSE(env, data != nullptr || length == 0, AddonStatusBadArgument);
  engine::Local<engine::Uint8Array> buffer;
  if (!fesk::BufferCopyForIsolate(env->isolate, static_cast<const char*>(data), length)
           .ToLocal(&buffer)) {
    return fesk::NoResult(env, try_catch);
  }
  // The address of the copy, not of the add-on's memory, which the new buffer does not refer to.
  if (result_data != nullptr) *result_data = fesk::BufferData(buffer);
  *result = ToAddonValue(buffer);
  ADDON_FINISH(env);
}

// Ownership of the memory changes hands when the record is made. A refusal by the argument checks
// leaves the memory with the add-on and its finalize function uncalled; after that point the
// release callback runs even if no buffer results, so the add-on must not free the memory itself
// on such a failure.
AddonStatus AddonMakeExternalBuffer(AddonEnv env, size_t length, void* data,
                                    AddonFinalize finalize, void* hint, AddonValue* result) {
  ADDON_PREAMBLE(env);
  ADDON_CHECK_ARG(env, result);
  ADDON_RETURN_STATUS_IF_FALSE(env, data != nullptr || length == 0, AddonStatusBadArgument);
  auto* record = new AddonExternalBufferRecord(env, finalize, hint);
  engine::Local<engine::Uint8Array> buffer;
  // On failure the release has run already: the record is gone.
  if (!fesk::BufferOverMemoryForIsolate(env->isolate, static_cast<char*>(data), length,
                                        ReleaseAddonExternalBuffer, record)
           .ToLocal(&buffer)) {
    return fesk::NoResult(env, try_catch);
  }
  *result = ToAddonValue(buffer);
  ADDON_FINISH(env);
}

AddonStatus AddonInspectBuffer(AddonEnv env, AddonValue value, void** data, size_t* length) {
  ADDON_CHECK_ENV(env);
  ADDON_CHECK_ARG(env, value);
  engine::Local<engine::Value> v = FromAddonValue(value);
  // Accepts any view, data views and wider typed arrays included, not just byte buffers.
  ADDON_RETURN_STATUS_IF_FALSE(env, v->IsArrayBufferView(), AddonStatusBadArgument);
  if (length != nullptr) *length = fesk::BufferLength(v);
  if (data != nullptr) *data = fesk::BufferData(v);
  return env->ClearLastError();
}
