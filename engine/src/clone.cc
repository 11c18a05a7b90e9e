// ClonedValue (engine/clone.h) over the engine's structured clone in
// same-process scope.
//
// The engine hands every object it cannot write to the write callback:
// errors and WebAssembly modules are written here, anything else goes to the
// delegate as a host object. A module is kept as a reference to its compiled
// code in the record and written as its position; an error as its class and
// the texts of its message and stack.
//
// Easy to get wrong: the engine asserts that no exception is pending when it
// reports its own clone errors, and expects the reporting callback to throw;
// a callback that fails with an exception pending makes the whole write or
// read fail. Objects the read callback returns are rooted by the engine at
// once, so handing back a raw pointer out of a closed handle scope is safe.
#include "internal.h"

#include <js/StructuredClone.h>
#include <js/WasmModule.h>

#include "engine/array_buffer.h"
#include "engine/clone.h"

namespace engine {

struct ClonedValue::Impl {
  Impl() : data(JS::StructuredCloneScope::SameProcess) {}
  JSStructuredCloneData data;
  std::vector<RefPtr<JS::WasmModule>> modules;
  // A record that moved buffers gives them to its first reader only.
  bool moves = false;
  bool read = false;
};

namespace internal {
namespace {

constexpr uint32_t kHostObjectTag = JS_SCTAG_USER_MIN + 1;
constexpr uint32_t kErrorTag = JS_SCTAG_USER_MIN + 2;
constexpr uint32_t kWasmModuleTag = JS_SCTAG_USER_MIN + 3;

struct Closure {
  IsolateImpl* iso;
  CloneDelegate* delegate;
  ClonedValue::Impl* impl;
};

JS::CloneDataPolicy Policy() {
  JS::CloneDataPolicy policy;
  policy.allowIntraClusterClonableSharedObjects();
  policy.allowSharedMemoryObjects();
  return policy;
}

// The error class of `error` by its name (Error for any name that is not a
// standard error class).
bool ErrorTypeOf(JSContext* cx, JS::HandleObject error, uint32_t* type) {
  *type = JSEXN_ERR;
  JS::RootedValue name_value(cx);
  if (!JS_GetProperty(cx, error, "name", &name_value)) return false;
  if (!name_value.isString()) return true;
  JS::RootedString name(cx, name_value.toString());
  for (int16_t t = JSEXN_EVALERR; t <= JSEXN_URIERR; ++t) {
    JSLinearString* type_name = js::GetErrorTypeName(cx, t);
    JS::RootedString candidate(cx, type_name == nullptr ? nullptr : JS_FORGET_STRING_LINEARNESS(type_name));
    int32_t order = 1;
    if (candidate && !JS_CompareStrings(cx, name, candidate, &order)) return false;
    if (order == 0) {
      *type = static_cast<uint32_t>(t);
      break;
    }
  }
  return true;
}

bool WriteError(JSContext* cx, JSStructuredCloneWriter* w, JS::HandleObject error) {
  uint32_t type;
  if (!ErrorTypeOf(cx, error, &type)) return false;
  JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> message(cx);
  if (!JS_GetOwnPropertyDescriptor(cx, error, "message", &message)) return false;
  JS::RootedString message_text(cx);
  if (message.isSome() && message->isDataDescriptor()) {
    JS::RootedValue value(cx, message->value());
    message_text = JS::ToString(cx, value);
    if (!message_text) return false;
  }
  JS::RootedValue stack(cx);
  if (!JS_GetProperty(cx, error, "stack", &stack)) return false;
  JS::RootedString stack_text(cx, stack.isString() ? stack.toString() : nullptr);
  return JS_WriteUint32Pair(w, kErrorTag, type) &&
         JS_WriteUint32Pair(w, message_text ? 1 : 0, stack_text ? 1 : 0) &&
         (!message_text || JS_WriteString(w, message_text)) &&
         (!stack_text || JS_WriteString(w, stack_text));
}

JSObject* ReadError(JSContext* cx, JSStructuredCloneReader* r, uint32_t type) {
  uint32_t has_message, has_stack;
  if (!JS_ReadUint32Pair(r, &has_message, &has_stack)) return nullptr;
  JS::RootedString message(cx);
  JS::RootedString stack(cx);
  if ((has_message && !JS_ReadString(r, &message)) || (has_stack && !JS_ReadString(r, &stack))) {
    return nullptr;
  }
  if (type > JSEXN_URIERR || type == JSEXN_INTERNALERR || type == JSEXN_AGGREGATEERR) {
    type = JSEXN_ERR;
  }
  return NewErrorWithStack(cx, static_cast<JSProtoKey>(JSProto_Error + type), message, stack,
                           JSPROP_RESOLVING);
}

bool WriteObject(JSContext* cx, JSStructuredCloneWriter* w, JS::HandleObject obj,
                 bool* same_process_required, void* data) {
  auto* closure = static_cast<Closure*>(data);
  *same_process_required = true;
  js::ESClass cls;
  if (!JS::GetBuiltinClass(cx, obj, &cls)) return false;
  if (cls == js::ESClass::Error) return WriteError(cx, w, obj);
  if (JS::IsWasmModuleObject(obj)) {
    closure->impl->modules.push_back(JS::GetWasmModule(obj));
    return JS_WriteUint32Pair(w, kWasmModuleTag,
                              static_cast<uint32_t>(closure->impl->modules.size() - 1));
  }
  Isolate* isolate = closure->iso->api();
  HandleScope scope(isolate);
  uint32_t index;
  if (!closure->delegate->WriteHostObject(isolate, L<Object>(closure->iso, JS::ObjectValue(*obj)))
           .To(&index)) {
    return false;
  }
  return JS_WriteUint32Pair(w, kHostObjectTag, index);
}

JSObject* ReadObject(JSContext* cx, JSStructuredCloneReader* r, const JS::CloneDataPolicy&,
                     uint32_t tag, uint32_t index, void* data) {
  auto* closure = static_cast<Closure*>(data);
  switch (tag) {
    case kErrorTag:
      return ReadError(cx, r, index);
    case kWasmModuleTag:
      if (index < closure->impl->modules.size()) {
        return closure->impl->modules[index]->createObject(cx);
      }
      break;
    case kHostObjectTag: {
      HandleScope scope(closure->iso->api());
      Local<Object> object;
      if (!closure->delegate->ReadHostObject(closure->iso->api(), index).ToLocal(&object)) {
        return nullptr;
      }
      return &V(object).toObject();
    }
    default:
      break;
  }
  JS_ReportErrorASCII(cx, "The message is malformed.");
  return nullptr;
}

void ReportCloneError(JSContext* cx, uint32_t error, void* data, const char* engine_message) {
  auto* closure = static_cast<Closure*>(data);
  const char* text;
  switch (error) {
    case JS_SCERR_DUP_TRANSFERABLE: text = "An object is named twice in the transfer list."; break;
    case JS_SCERR_TRANSFERABLE: text = "An object in the transfer list cannot be transferred."; break;
    case JS_SCERR_TYPED_ARRAY_DETACHED: text = "A detached ArrayBuffer could not be cloned."; break;
    case JS_SCERR_RECURSION: text = "The value is nested too deeply to be cloned."; break;
    case JS_SCERR_SHMEM_TRANSFERABLE: text = "A SharedArrayBuffer cannot be transferred."; break;
    case JS_SCERR_UNSUPPORTED_TYPE: text = "The value could not be cloned."; break;
    default: text = engine_message != nullptr ? engine_message : "The value could not be cloned.";
  }
  Isolate* isolate = closure->iso->api();
  HandleScope scope(isolate);
  closure->delegate->ThrowDataCloneError(isolate, String::NewFromUtf8(isolate, text).ToLocalChecked());
}

const JSStructuredCloneCallbacks kCallbacks = {
    ReadObject, WriteObject, ReportCloneError, nullptr, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace internal

ClonedValue::ClonedValue() : impl_(new Impl()) {}
ClonedValue::~ClonedValue() = default;

std::unique_ptr<ClonedValue> ClonedValue::Write(Local<Context> context, Local<Value> value,
                                                const std::vector<Local<ArrayBuffer>>& transfer,
                                                CloneDelegate* delegate) {
  internal::IsolateImpl* iso = internal::IsolateImpl::Current();
  JSContext* cx = iso->cx;
  JSAutoRealm ar(cx, internal::ContextGlobal(*context));
  std::unique_ptr<ClonedValue> result(new ClonedValue());
  JS::RootedValue transferables(cx);
  if (!transfer.empty()) {
    JS::RootedValueVector buffers(cx);
    for (const Local<ArrayBuffer>& buffer : transfer) {
      if (!buffers.append(internal::V(buffer))) {
        JS_ReportOutOfMemory(cx);
        internal::ReportFailure(iso);
        return nullptr;
      }
    }
    JSObject* list = JS::NewArrayObject(cx, buffers);
    if (list == nullptr) {
      internal::ReportFailure(iso);
      return nullptr;
    }
    transferables.setObject(*list);
  }
  internal::Closure closure{iso, delegate, result->impl_.get()};
  JS::RootedValue root(cx, internal::V(value));
  if (!JS_WriteStructuredClone(cx, root, &result->impl_->data,
                               JS::StructuredCloneScope::SameProcess, internal::Policy(),
                               &internal::kCallbacks, &closure, transferables)) {
    internal::ReportFailure(iso);
    return nullptr;
  }
  result->impl_->moves = !transfer.empty();
  return result;
}

MaybeLocal<Value> ClonedValue::Read(Local<Context> context, CloneDelegate* delegate) {
  internal::IsolateImpl* iso = internal::IsolateImpl::Current();
  JSContext* cx = iso->cx;
  JSAutoRealm ar(cx, internal::ContextGlobal(*context));
  if (impl_->moves && impl_->read) {
    JS_ReportErrorASCII(cx, "The message was read already.");
    internal::ReportFailure(iso);
    return MaybeLocal<Value>();
  }
  impl_->read = true;
  internal::Closure closure{iso, delegate, impl_.get()};
  JS::RootedValue out(cx);
  if (!JS_ReadStructuredClone(cx, impl_->data, JS_STRUCTURED_CLONE_VERSION,
                              JS::StructuredCloneScope::SameProcess, &out, internal::Policy(),
                              &internal::kCallbacks, &closure)) {
    internal::ReportFailure(iso);
    return MaybeLocal<Value>();
  }
  return internal::L<Value>(iso, out);
}

size_t ClonedValue::ByteLength() const { return impl_->data.Size(); }

}  // namespace engine
