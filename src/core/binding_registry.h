// The registry of built-in and linked bindings: the records that name a
// binding and point to the function that fills its exports object.
//
// BindingModule's layout is an interface with separately built add-on files,
// so it is fixed (64 bytes, checked below). Records are never copied into the
// registry: it links the caller's records through their link field, newest
// first, so a record must live as long as the process (static records, or
// records that an add-on file owns).
//
// Easy to get wrong: a record registered without the internal flag becomes a
// linked binding only while start-up runs (its flags are overwritten with the
// linked flag); afterwards only add-on files register, and their record goes
// to the registering thread's pending slot, where the loader that opened the
// file on that thread takes it.
#ifndef FESK_CORE_BINDING_REGISTRY_H_
#define FESK_CORE_BINDING_REGISTRY_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/handles.h"

namespace fesk {

using BindingRegisterFunction = void (*)(engine::Local<engine::Object> exports,
                                         engine::Local<engine::Value> module,
                                         void* privateData);
using BindingContextRegisterFunction = void (*)(engine::Local<engine::Object> exports,
                                                engine::Local<engine::Value> module,
                                                engine::Local<engine::Context> context,
                                                void* privateData);

// Record flags.
constexpr uint32_t BindingBuiltinFlag = 1;  // never set on an add-on's record
constexpr uint32_t BindingLinkedFlag = 2;
constexpr uint32_t BindingInternalFlag = 4;
constexpr uint32_t BindingFreeOnUnloadFlag = 8;

// The add-on interface version that records carry; -1 marks an add-on built
// against the stable C interface.
constexpr int32_t kAddonInterfaceVersion = 108;
constexpr int32_t kStableAddonInterfaceVersion = -1;

// The version of fesk's stable C interface for add-ons, which
// process.versions lists under "fesk_addons".
constexpr int32_t kStableAddonApiVersion = 8;

struct BindingModule {
  int32_t version;
  uint32_t flags;
  void* libraryHandle;
  const char* fileName;
  BindingRegisterFunction registerFunction;
  // Preferred over registerFunction when present.
  BindingContextRegisterFunction contextRegisterFunction;
  const char* moduleName;  // the lookup key, compared byte for byte
  void* privateData;
  BindingModule* link;
};
static_assert(sizeof(BindingModule) == 64, "BindingModule is an add-on interface");
static_assert(offsetof(BindingModule, flags) == 4 && offsetof(BindingModule, libraryHandle) == 8 &&
                  offsetof(BindingModule, moduleName) == 40 && offsetof(BindingModule, link) == 56,
              "BindingModule is an add-on interface");

// Orders records by name, so that lists of loaded bindings print the same
// in every build (addresses depend on the link).
struct BindingNameOrder {
  bool operator()(const BindingModule* a, const BindingModule* b) const {
    return std::strcmp(a->moduleName, b->moduleName) < 0;
  }
};

class BindingRegistry {
 public:
  // Links `record` into the internal list (internal flag), the linked list
  // (before start-up finished) or the calling thread's pending add-on slot.
  void Register(BindingModule* record, bool startupFinished);
  // The newest record of that name, or null.
  BindingModule* FindInternal(const char* name) const;
  BindingModule* FindLinked(const char* name) const;

 private:
  BindingModule* internalHead_ = nullptr;
  BindingModule* linkedHead_ = nullptr;
};

BindingRegistry& ProcessBindingRegistry();

// Registers with the process registry; start-up has finished once
// MarkBindingStartupFinished() was called (start-up calls it when the
// options are in place). Takes no lock: the lists are written only during
// single-threaded start-up, and the pending slot is per thread.
void RegisterBindingModule(BindingModule* record);
void MarkBindingStartupFinished();

// The record an add-on file registered on this thread while it was being
// opened, or null; the slot is empty afterwards.
BindingModule* TakePendingAddonRecord();

}  // namespace fesk

#endif  // FESK_CORE_BINDING_REGISTRY_H_
