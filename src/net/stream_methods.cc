// The script members every stream class gets: four read-only accessors (fd,
// externalStream, bytesRead, bytesWritten), ten methods (readStart,
// readStop, shutdown, useUserBuffer, writev, writeBuffer, writeAsciiString,
// writeUtf8String, writeUcs2String, writeLatin1String), the marker
// isStreamBase = true and the read-callback accessor onread. Methods return
// 0 or a negative libuv code; the write methods also leave the call's byte
// count and whether a request is pending in the stream-state array.
//
// Easy to get wrong:
//  - Bytes that a write still needs after the call must stay put. Strings
//    are encoded into memory of ours. Views longer than
//    StableBytes::kCopyLimit are written in place (their bytes live outside
//    the engine heap, and the caller keeps the view alive until the write
//    completes); shorter script views may keep their bytes inside their
//    object, where a collection moves them, so they are treated like
//    strings: copied to the stack for the synchronous try, and what is left
//    goes to a store the request owns.
//  - Hex text of odd length is sized by its whole pairs, as it is decoded,
//    instead of reaching the size function, which refuses it.
#include <cstring>
#include <vector>

#include "core/assert.h"
#include "core/async_hook_state.h"
#include "core/binding_methods.h"
#include "core/coded_errors.h"
#include "core/environment.h"
#include "core/external_refs.h"
#include "core/inline_buffer.h"
#include "core/loop_handle_wrap.h"
#include "encoding/buffer_helpers.h"
#include "encoding/byte_encoding.h"
#include "encoding/encoding_names.h"
#include "net/stream_api.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

// Strings up to this many bytes (by the upper bound) are tried on the stack.
constexpr size_t kStackWriteSize = 16384;
constexpr size_t kMaxWriteSize = 0x7fffffff;

// An upper bound of the bytes `string` takes in `encoding`.
engine::Maybe<size_t> StorageBound(engine::Isolate* isolate, engine::Local<engine::String> string,
                                   ByteEncoding encoding) {
  if (encoding == kHex) return engine::Just<size_t>(string->Length() / 2);
  return EncodedStorageSize(isolate, string, encoding);
}

// What a try-write left of a one-buffer list.
size_t Remaining(const uv_buf_t* buf, size_t count) { return count == 0 ? 0 : buf->len; }

}  // namespace

void StreamApi::SetWriteResult(const StreamWriteResult& result) {
  env_->stream_state()[kBytesWritten] = static_cast<int32_t>(result.bytes);
  env_->stream_state()[kLastWriteWasAsync] = result.async ? 1 : 0;
}

bool StreamApi::SendHandle(engine::Local<engine::Object> req_object,
                           engine::Local<engine::Value> handle, uv_stream_t** send_handle,
                           int* error) {
  *send_handle = nullptr;
  if (handle.IsEmpty() || !handle->IsObject() || !IsIPCPipe()) return true;
  engine::Local<engine::Object> object = handle.As<engine::Object>();
  LoopHandleWrap* wrap = BindingObject::Unwrap<LoopHandleWrap>(object);
  if (wrap == nullptr) {
    *error = UV_EINVAL;
    return false;
  }
  // The handle's object stays alive while the write is pending.
  if (!req_object
           ->CreateDataProperty(env_->context(), env_->isolate_data()->handle_string(), object)
           .FromMaybe(false)) {
    *error = -1;
    return false;
  }
  *send_handle = reinterpret_cast<uv_stream_t*>(wrap->GetHandle());
  return true;
}

// Writes bytes that live only for this call (an encoded string on the
// stack, a copy of a small view): the synchronous try first, unless a handle
// goes with them; what it leaves is copied to a store the request keeps.
int StreamApi::WriteTransient(engine::Local<engine::Object> req_object, const char* data,
                              size_t length, engine::Local<engine::Value> handle) {
  const bool sends_handle = IsIPCPipe() && !handle.IsEmpty() && handle->IsObject();
  size_t sent = 0;
  const char* rest = data;
  size_t rest_length = length;
  if (!sends_handle) {
    uv_buf_t buf = uv_buf_init(const_cast<char*>(data), static_cast<unsigned int>(length));
    uv_buf_t* bufs = &buf;
    size_t count = 1;
    int err = DoTryWrite(&bufs, &count);
    rest_length = Remaining(bufs, count);
    sent = length - rest_length;
    add_bytes_written(sent);
    if (err != 0 || count == 0) {
      env_->stream_state()[kBytesWritten] = static_cast<int32_t>(length);
      env_->stream_state()[kLastWriteWasAsync] = 0;
      return err;
    }
    CHECK_EQ(count, 1u);
    rest = bufs->base;
  }
  std::unique_ptr<engine::BackingStore> store = NewUninitializedStore(env_, rest_length);
  CHECK_NOT_NULL(store);
  memcpy(store->Data(), rest, rest_length);
  return WriteOwned(req_object, std::move(store), rest_length, sent, handle);
}

// Writes the first `length` bytes of `store`, which the request keeps.
int StreamApi::WriteOwned(engine::Local<engine::Object> req_object,
                          std::unique_ptr<engine::BackingStore> store, size_t length, size_t sent,
                          engine::Local<engine::Value> handle) {
  uv_stream_t* send_handle;
  int err;
  if (!SendHandle(req_object, handle, &send_handle, &err)) return err;
  uv_buf_t buf = uv_buf_init(static_cast<char*>(store->Data()), static_cast<unsigned int>(length));
  StreamWriteResult result = Write(&buf, 1, send_handle, req_object);
  result.bytes += sent;
  SetWriteResult(result);
  if (result.req != nullptr) result.req->SetBackingStore(std::move(store));
  return result.err;
}

template <int (StreamApi::*Method)(const Info&)>
void StreamApi::JsMethod(const Info& info) {
  StreamApi* stream = FromObject(info.Holder());
  if (stream == nullptr) return;
  if (!stream->IsAlive()) {
    info.GetReturnValue().Set(UV_EINVAL);
    return;
  }
  DefaultTriggerIdScope trigger(stream->GetAsyncWrap());
  info.GetReturnValue().Set((stream->*Method)(info));
}

int StreamApi::ReadStartMethod(const Info&) { return ReadStart(); }

int StreamApi::ReadStopMethod(const Info&) { return ReadStop(); }

namespace {

// A write or shutdown makes its request on the object script hands it, which
// must be a request object that holds none yet.
bool IsUnusedRequest(engine::Local<engine::Value> value) {
  return BindingObject::IsVacant(value, StreamReq::kInternalFieldCount);
}

}  // namespace

int StreamApi::ShutdownMethod(const Info& info) {
  CHECK_ARG_IF(info, 0, IsUnusedRequest(info[0]), "unused ShutdownWrap", 0);
  return Shutdown(info[0].As<engine::Object>());
}

int StreamApi::UseUserBuffer(const Info& info) {
  CHECK_ARG(info, 0, IsArrayBufferView, 0);
  PushListener(new UserBufferListener(env_->isolate(), info[0].As<engine::ArrayBufferView>()));
  return 0;
}

int StreamApi::WriteBuffer(const Info& info) {
  CHECK_ARG_IF(info, 0, IsUnusedRequest(info[0]), "unused WriteWrap", 0);
  engine::Isolate* isolate = env_->isolate();
  if (!info[1]->IsUint8Array()) {
    isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kInvalidArgType,
                                           "The data to write must be a Uint8Array"));
    return 0;
  }
  engine::Local<engine::Object> req_object = info[0].As<engine::Object>();
  engine::Local<engine::ArrayBufferView> view = info[1].As<engine::ArrayBufferView>();
  const size_t length = view->ByteLength();
  if (length <= StableBytes::kCopyLimit) {
    char copy[StableBytes::kCopyLimit];
    const size_t copied = view->CopyContents(copy, length);
    return WriteTransient(req_object, copy, copied, info[2]);
  }
  uv_stream_t* send_handle;
  int err;
  if (!SendHandle(req_object, info[2], &send_handle, &err)) return err;
  uv_buf_t buf = uv_buf_init(BufferData(view), static_cast<unsigned int>(length));
  StreamWriteResult result = Write(&buf, 1, send_handle, req_object);
  SetWriteResult(result);
  return result.err;
}

template <int encoding>
int StreamApi::WriteString(const Info& info) {
  CHECK_ARG_IF(info, 0, IsUnusedRequest(info[0]), "unused WriteWrap", 0);
  CHECK_ARG(info, 1, IsString, 0);
  engine::Isolate* isolate = env_->isolate();
  engine::Local<engine::Object> req_object = info[0].As<engine::Object>();
  engine::Local<engine::String> string = info[1].As<engine::String>();
  const auto enc = static_cast<ByteEncoding>(encoding);
  size_t storage;
  if (!StorageBound(isolate, string, enc).To(&storage)) return -1;
  if (storage > kMaxWriteSize) return UV_ENOBUFS;

  const bool sends_handle = IsIPCPipe() && info[2]->IsObject();
  if (storage <= kStackWriteSize && !sends_handle) {
    char area[kStackWriteSize];
    const size_t length = fesk::WriteString(isolate, area, storage, string, enc);
    return WriteTransient(req_object, area, length, info[2]);
  }
  std::unique_ptr<engine::BackingStore> store = NewUninitializedStore(env_, storage);
  CHECK_NOT_NULL(store);
  const size_t length =
      fesk::WriteString(isolate, static_cast<char*>(store->Data()), storage, string, enc);
  CHECK_LE(length, storage);
  return WriteOwned(req_object, std::move(store), length, 0, info[2]);
}

int StreamApi::Writev(const Info& info) {
  CHECK_ARG_IF(info, 0, IsUnusedRequest(info[0]), "unused WriteWrap", 0);
  CHECK_ARG(info, 1, IsArray, 0);
  engine::Isolate* isolate = env_->isolate();
  engine::Local<engine::Context> context = env_->context();
  engine::Local<engine::Object> req_object = info[0].As<engine::Object>();
  engine::Local<engine::Array> chunks = info[1].As<engine::Array>();
  const bool all_buffers = info[2]->IsTrue();
  const size_t count = all_buffers ? chunks->Length() : chunks->Length() / 2;
  const uint32_t step = all_buffers ? 1 : 2;

  // Every element is read once, before anything is sized: the array is the
  // caller's, and an element getter answering differently the second time
  // must not make the copy outgrow the store the size pass made.
  struct Chunk {
    engine::Local<engine::Value> view;  // empty for a string
    engine::Local<engine::String> string;
    ByteEncoding encoding;
    size_t size;
  };
  std::vector<Chunk> parts(count);
  size_t storage = 0;
  for (size_t i = 0; i < count; ++i) {
    Chunk& part = parts[i];
    engine::Local<engine::Value> chunk;
    if (!chunks->Get(context, static_cast<uint32_t>(i) * step).ToLocal(&chunk)) return -1;
    if (chunk->IsArrayBufferView()) {
      part.view = chunk;
      part.size = BufferLength(chunk);
      if (part.size > StableBytes::kCopyLimit) continue;
    } else {
      CHECK_ARG_IF(info, 1, !all_buffers, "Array of ArrayBufferView", -1);
      engine::Local<engine::Value> name;
      if (!chunk->ToString(context).ToLocal(&part.string) ||
          !chunks->Get(context, static_cast<uint32_t>(i) * 2 + 1).ToLocal(&name)) {
        return -1;
      }
      part.encoding = ParseEncodingArg(isolate, name, kLatin1);
      if (!StorageBound(isolate, part.string, part.encoding).To(&part.size)) return -1;
    }
    storage += part.size;
    if (storage > kMaxWriteSize) return UV_ENOBUFS;
  }
  std::unique_ptr<engine::BackingStore> store;
  if (storage > 0) {
    store = NewUninitializedStore(env_, storage);
    CHECK_NOT_NULL(store);
  }

  InlineBuffer<uv_buf_t, 16> bufs(count);
  size_t offset = 0;
  for (size_t i = 0; i < count; ++i) {
    const Chunk& part = parts[i];
    char* at = store == nullptr ? nullptr : static_cast<char*>(store->Data()) + offset;
    size_t written;
    if (!part.view.IsEmpty()) {
      if (part.size > StableBytes::kCopyLimit) {
        bufs[i] = uv_buf_init(BufferData(part.view), static_cast<unsigned int>(part.size));
        continue;
      }
      CHECK_LE(offset + part.size, storage);
      written = part.view.As<engine::ArrayBufferView>()->CopyContents(at, part.size);
    } else {
      CHECK_LE(offset, storage);
      written = fesk::WriteString(isolate, at, storage - offset, part.string, part.encoding);
    }
    bufs[i] = uv_buf_init(at, static_cast<unsigned int>(written));
    offset += written;
  }

  StreamWriteResult result = Write(*bufs, count, nullptr, req_object);
  SetWriteResult(result);
  if (result.req != nullptr && store != nullptr) result.req->SetBackingStore(std::move(store));
  return result.err;
}

// ---- Accessors ----------------------------------------------------------------

void StreamApi::GetFdAccessor(const Info& info) {
  StreamApi* stream = FromObject(info.This());
  if (stream == nullptr || !stream->IsAlive()) {
    info.GetReturnValue().Set(UV_EINVAL);
    return;
  }
  info.GetReturnValue().Set(stream->GetFD());
}

void StreamApi::GetExternalAccessor(const Info& info) {
  StreamApi* stream = FromObject(info.This());
  if (stream == nullptr) return;
  info.GetReturnValue().Set(engine::External::New(info.GetIsolate(), stream));
}

void StreamApi::GetBytesReadAccessor(const Info& info) {
  StreamApi* stream = FromObject(info.This());
  info.GetReturnValue().Set(stream == nullptr ? 0.0 : static_cast<double>(stream->bytes_read()));
}

void StreamApi::GetBytesWrittenAccessor(const Info& info) {
  StreamApi* stream = FromObject(info.This());
  info.GetReturnValue().Set(stream == nullptr ? 0.0
                                              : static_cast<double>(stream->bytes_written()));
}

// The read callback lives in an internal field, so its accessors carry the
// class's signature: called on another object with as many fields (through
// the descriptor's functions), they would read out or overwrite a field that
// holds something else, such as another class's native pointer.
void StreamApi::ReadCallbackGetter(const engine::FunctionCallbackInfo<engine::Value>& info) {
  info.GetReturnValue().Set(info.This()->GetInternalField(kReadCallbackField));
}

void StreamApi::ReadCallbackSetter(const engine::FunctionCallbackInfo<engine::Value>& info) {
  // Script can store anything here (`handle.onread = 1`).
  if (!info[0]->IsFunction()) {
    ThrowArgumentTypeError(info.GetIsolate(), 0, "Function");
    return;
  }
  info.This()->SetInternalField(kReadCallbackField, info[0]);
}

const BindingMethod StreamApi::kAccessorGetters[] = {
    {"fd", GetFdAccessor, true},
    {"externalStream", GetExternalAccessor, true},
    {"bytesRead", GetBytesReadAccessor, true},
    {"bytesWritten", GetBytesWrittenAccessor, true},
};

const BindingMethod StreamApi::kMethods[] = {
    {"readStart", JsMethod<&StreamApi::ReadStartMethod>},
    {"readStop", JsMethod<&StreamApi::ReadStopMethod>},
    {"shutdown", JsMethod<&StreamApi::ShutdownMethod>},
    {"useUserBuffer", JsMethod<&StreamApi::UseUserBuffer>},
    {"writev", JsMethod<&StreamApi::Writev>},
    {"writeBuffer", JsMethod<&StreamApi::WriteBuffer>},
    {"writeAsciiString", JsMethod<&StreamApi::WriteString<kAscii>>},
    {"writeUtf8String", JsMethod<&StreamApi::WriteString<kUtf8>>},
    {"writeUcs2String", JsMethod<&StreamApi::WriteString<kUcs2>>},
    {"writeLatin1String", JsMethod<&StreamApi::WriteString<kLatin1>>},
};

void StreamApi::AddMethods(Environment* env, engine::Local<engine::FunctionTemplate> tmpl) {
  engine::Isolate* isolate = env->isolate();
  engine::HandleScope scope(isolate);
  engine::Local<engine::Signature> signature = engine::Signature::New(isolate, tmpl);
  const auto attributes =
      static_cast<engine::PropertyAttribute>(engine::ReadOnly | engine::DontDelete |
                                             engine::DontEnum);
  for (const BindingMethod& getter : kAccessorGetters) {
    engine::Local<engine::FunctionTemplate> function = engine::FunctionTemplate::New(
        isolate, getter.callback, engine::Local<engine::Value>(), signature, 0,
        engine::ConstructorBehavior::kThrow, engine::SideEffectType::kHasNoSideEffect);
    tmpl->PrototypeTemplate()->SetAccessorProperty(NetName(isolate, getter.name), function,
                                                   engine::Local<engine::FunctionTemplate>(),
                                                   attributes);
  }
  SetPrototypeMethods(env, tmpl, kMethods);
  tmpl->PrototypeTemplate()->Set(NetName(isolate, "isStreamBase"), engine::True(isolate));
  tmpl->PrototypeTemplate()->SetAccessorProperty(
      NetName(isolate, "onread"),
      engine::FunctionTemplate::New(isolate, ReadCallbackGetter, engine::Local<engine::Value>(),
                                    signature, 0, engine::ConstructorBehavior::kThrow,
                                    engine::SideEffectType::kHasNoSideEffect),
      engine::FunctionTemplate::New(isolate, ReadCallbackSetter, engine::Local<engine::Value>(),
                                    signature, 1, engine::ConstructorBehavior::kThrow));
}

void StreamApi::RegisterExternals(ExternalRefRegistry* registry) {
  registry->PushAll(kAccessorGetters, kMethods, ReadCallbackGetter, ReadCallbackSetter);
}

}  // namespace fesk
