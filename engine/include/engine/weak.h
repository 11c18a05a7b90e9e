// Weak handles: a Global that does not keep its value alive, and what the host
// hears when the value dies.
//
// A weak handle's object is collected like any other once nothing else holds
// it; its callback is queued during the collection and run on the isolate's
// thread, never inside the collector. The callback runs in two passes:
//  - the first pass runs at the end of the collector's slice that found the
//    object dead (for a collection in one go, right after it), before script
//    or any other host code runs again: an incremental collection goes on
//    after it, but no handle reads as undefined while its first pass waits.
//    Any engine allocation can end a slice, so the first pass may run
//    nested inside host code that made one. It must Reset the handle
//    (the layer aborts otherwise: a handle left set would name a dead value)
//    and must not touch script or make engine values: it frees native memory
//    and, when more work is due, calls SetSecondPassCallback;
//  - the second pass runs later, outside any collection, where it may do
//    anything: as a foreground task of the isolate's platform bridge, or,
//    without one, at the end of the next forced collection
//    (RequestGarbageCollectionForTesting, LowMemoryNotification), which
//    always runs the second passes due before it returns. Second passes still
//    waiting when the isolate is disposed are dropped.
//
// kInternalFields hands the callback the object's internal fields 0 and 1 as
// they held aligned pointers when the object died (null for fields that held
// none, and for objects not made from a template).
//
// SetWeak() without a callback empties the Global itself when its value dies:
// the layer keeps the Global's address, so such a Global may move only
// through its own move operations (never by a byte copy).
#ifndef FESK_ENGINE_WEAK_H_
#define FESK_ENGINE_WEAK_H_

#include "engine/handles.h"

namespace engine {

template <class P>
class WeakCallbackInfo {
 public:
  using Callback = void (*)(const WeakCallbackInfo<P>& data);

  static constexpr int kInternalFieldsInWeakCallback = 2;

  // Made by the layer.
  WeakCallbackInfo(Isolate* isolate, P* parameter,
                   void* const fields[kInternalFieldsInWeakCallback],
                   Callback* second_pass)
      : isolate_(isolate), parameter_(parameter), second_pass_(second_pass) {
    fields_[0] = fields[0];
    fields_[1] = fields[1];
  }

  Isolate* GetIsolate() const { return isolate_; }
  P* GetParameter() const { return parameter_; }
  // Internal field 0 or 1 of the dead object (kInternalFields only).
  void* GetInternalField(int index) const {
    return index >= 0 && index < kInternalFieldsInWeakCallback ? fields_[index]
                                                               : nullptr;
  }
  // From the first pass only: runs `callback` later with the same parameter
  // and fields. Ignored in the second pass.
  void SetSecondPassCallback(Callback callback) const {
    if (second_pass_ != nullptr) *second_pass_ = callback;
  }

 private:
  Isolate* isolate_;
  P* parameter_;
  void* fields_[kInternalFieldsInWeakCallback];
  Callback* second_pass_;
};

namespace internal {

// The layer calls every weak callback through this type; WeakCallbackInfo<P>
// has the same layout for every P.
using WeakCallbackErased = void (*)(const WeakCallbackInfo<void>& data);

void MakeWeak(Address* node, void* parameter, WeakCallbackErased callback,
              WeakCallbackType type);
void MakeWeakClearing(Address** owner);
void* ClearWeak(Address* node);
bool IsWeak(const Address* node);

}  // namespace internal

template <class T>
template <class P>
void Global<T>::SetWeak(P* parameter,
                        typename WeakCallbackInfo<P>::Callback callback,
                        WeakCallbackType type) {
  if (node_ == nullptr) return;
  // Through void (*)(), the compilers' agreed form of an erased function type.
  internal::MakeWeak(node_, parameter,
                     reinterpret_cast<internal::WeakCallbackErased>(
                         reinterpret_cast<void (*)()>(callback)),
                     type);
}

template <class T>
void Global<T>::SetWeak() {
  if (node_ != nullptr) internal::MakeWeakClearing(&node_);
}

template <class T>
void* Global<T>::ClearWeak() {
  return node_ == nullptr ? nullptr : internal::ClearWeak(node_);
}

template <class T>
bool Global<T>::IsWeak() const {
  return node_ != nullptr && internal::IsWeak(node_);
}

}  // namespace engine

#endif  // FESK_ENGINE_WEAK_H_
