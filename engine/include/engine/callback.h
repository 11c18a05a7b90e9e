// What a native callback receives: its arguments, receiver, data and the
// place for its result.
//
// The argument, receiver and result slots point straight into the engine's own
// rooted argument array of the call, so reading an argument makes no handle.
// None of it may be kept after the callback returns.
#ifndef FESK_ENGINE_CALLBACK_H_
#define FESK_ENGINE_CALLBACK_H_

#include <cstdint>

#include "engine/handles.h"

namespace engine {

namespace internal {
Address EncodeBoolean(bool value);
Address EncodeInt32(int32_t value);
Address EncodeUint32(uint32_t value);
Address EncodeDouble(double value);
Address EncodeNull();
Address EncodeUndefined();
Address EncodeEmptyString(Isolate* isolate);
bool ShouldThrowOnError(Isolate* isolate);
// A FunctionCallbackInfo's receiver slot with this bit set holds null or
// undefined: the call came without a receiver, and the global is put there
// only when the callback asks for it.
constexpr uintptr_t kLazyReceiver = 1;
// Puts the current context's global in the (untagged) lazy receiver slot
// and returns the slot.
Address* FillGlobalReceiver(Address* tagged_slot);
// The slot itself, or the undefined slot while the callback has set nothing.
Address* ReturnSlotValue(Address* slot);
}  // namespace internal

// The result of a callback. Unless set, a call returns undefined (a
// construct call returns its receiver).
template <typename T>
class ReturnValue {
 public:
  template <class S>
  ReturnValue(const ReturnValue<S>& that) : slot_(that.slot_), isolate_(that.isolate_) {}

  template <class S>
  void Set(Local<S> value) {
    *slot_ = value.IsEmpty() ? internal::EncodeUndefined()
                             : *reinterpret_cast<internal::Address*>(*value);
  }
  template <class S>
  void Set(const Global<S>& value) {
    *slot_ = value.IsEmpty() ? internal::EncodeUndefined()
                             : internal::GlobalRead(value.node());
  }
  void Set(bool value) { *slot_ = internal::EncodeBoolean(value); }
  void Set(double value) { *slot_ = internal::EncodeDouble(value); }
  void Set(int32_t value) { *slot_ = internal::EncodeInt32(value); }
  void Set(uint32_t value) { *slot_ = internal::EncodeUint32(value); }
  void Set(int64_t value) { *slot_ = internal::EncodeDouble(static_cast<double>(value)); }
  void Set(uint64_t value) { *slot_ = internal::EncodeDouble(static_cast<double>(value)); }
  void SetNull() { *slot_ = internal::EncodeNull(); }
  void SetUndefined() { *slot_ = internal::EncodeUndefined(); }
  void SetEmptyString() { *slot_ = internal::EncodeEmptyString(isolate_); }
  Local<Value> Get() const {
    return Local<Value>(reinterpret_cast<Value*>(internal::ReturnSlotValue(slot_)));
  }
  Isolate* GetIsolate() const { return isolate_; }

  // For the layer.
  ReturnValue(internal::Address* slot, Isolate* isolate) : slot_(slot), isolate_(isolate) {}

 private:
  template <class S> friend class ReturnValue;
  internal::Address* slot_;
  Isolate* isolate_;
};

template <typename T>
class FunctionCallbackInfo {
 public:
  int Length() const { return length_; }
  Local<Value> operator[](int i) const {
    return Local<Value>(reinterpret_cast<Value*>(
        i >= 0 && i < length_ ? args_ + i : internal::UndefinedSlot()));
  }
  // The receiver. A call without one (`f()`) gets the global of the context
  // the callback runs in, looked up on first use.
  Local<Object> This() const { return Local<Object>(reinterpret_cast<Object*>(Receiver())); }
  // The object that holds the callback. Receiver checks look at the receiver
  // only (never along its prototype chain), so this is always This().
  Local<Object> Holder() const { return This(); }
  Local<Value> NewTarget() const {
    return Local<Value>(reinterpret_cast<Value*>(new_target_ ? new_target_ : internal::UndefinedSlot()));
  }
  bool IsConstructCall() const { return new_target_ != nullptr; }
  Local<Value> Data() const { return Local<Value>(reinterpret_cast<Value*>(data_)); }
  Isolate* GetIsolate() const { return isolate_; }
  ReturnValue<T> GetReturnValue() const { return ReturnValue<T>(rval_, isolate_); }

  // For the layer. A receiver tagged with kLazyReceiver stands for the
  // global; every slot must stay valid until the callback returns (the
  // receiver slot in particular must belong to the call, not to a handle
  // scope the callback may open).
  FunctionCallbackInfo(Isolate* isolate, internal::Address* args, int length,
                       internal::Address* receiver, internal::Address* new_target,
                       internal::Address* data, internal::Address* rval)
      : isolate_(isolate), args_(args), length_(length), this_(receiver),
        new_target_(new_target), data_(data), rval_(rval) {}

 private:
  internal::Address* Receiver() const {
    if (reinterpret_cast<uintptr_t>(this_) & internal::kLazyReceiver) {
      this_ = internal::FillGlobalReceiver(this_);
    }
    return this_;
  }

  Isolate* isolate_;
  internal::Address* args_;
  int length_;
  mutable internal::Address* this_;
  internal::Address* new_target_;
  internal::Address* data_;
  internal::Address* rval_;
};

template <typename T>
class PropertyCallbackInfo {
 public:
  Isolate* GetIsolate() const { return isolate_; }
  Local<Value> Data() const { return Local<Value>(reinterpret_cast<Value*>(data_)); }
  Local<Object> This() const { return Local<Object>(reinterpret_cast<Object*>(this_)); }
  Local<Object> Holder() const { return Local<Object>(reinterpret_cast<Object*>(holder_)); }
  ReturnValue<T> GetReturnValue() const { return ReturnValue<T>(rval_, isolate_); }
  // True in strict-mode code, where a refused assignment must throw.
  bool ShouldThrowOnError() const { return internal::ShouldThrowOnError(isolate_); }

  // For the layer.
  PropertyCallbackInfo(Isolate* isolate, internal::Address* receiver,
                       internal::Address* holder, internal::Address* data,
                       internal::Address* rval)
      : isolate_(isolate), this_(receiver), holder_(holder), data_(data), rval_(rval) {}

 private:
  Isolate* isolate_;
  internal::Address* this_;
  internal::Address* holder_;
  internal::Address* data_;
  internal::Address* rval_;
};

using FunctionCallback = void (*)(const FunctionCallbackInfo<Value>& info);
using AccessorNameGetterCallback = void (*)(Local<Name> property,
                                            const PropertyCallbackInfo<Value>& info);
using AccessorNameSetterCallback = void (*)(Local<Name> property, Local<Value> value,
                                            const PropertyCallbackInfo<void>& info);

}  // namespace engine

#endif  // FESK_ENGINE_CALLBACK_H_
