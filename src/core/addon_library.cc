// AddonLibrary and the map of opened add-on libraries; see addon_library.h.
#include "core/addon_library.h"

#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "core/assert.h"
#include "core/binding_registry.h"

namespace fesk {

namespace {

struct MapEntry {
  uint32_t references = 0;
  bool free_on_unload = false;
  BindingModule* record = nullptr;
};

std::mutex& LibraryMapMutex() {
  static std::mutex mutex;
  return mutex;
}

// Never destroyed: environments of other threads may close libraries while
// the process ends.
std::unordered_map<void*, MapEntry>& LibraryMap() {
  static auto* map = new std::unordered_map<void*, MapEntry>();
  return *map;
}

}  // namespace

bool AddonLibrary::Open() {
  if (uv_dlopen(filename_.c_str(), &lib_) == 0) {
    handle_ = lib_.handle;
    return true;
  }
  error_message_ = uv_dlerror(&lib_);
  uv_dlclose(&lib_);
  return false;
}

void AddonLibrary::Close() {
  if (handle_ == nullptr) return;
  if (registered_in_map_) {
    std::lock_guard<std::mutex> lock(LibraryMapMutex());
    auto it = LibraryMap().find(handle_);
    if (it != LibraryMap().end()) {
      CHECK_GT(it->second.references, 0);
      if (--it->second.references == 0) {
        if (it->second.free_on_unload) free(it->second.record);
        LibraryMap().erase(it);
      }
    }
    registered_in_map_ = false;
  }
  uv_dlclose(&lib_);
  handle_ = nullptr;
}

void* AddonLibrary::Symbol(const char* name) {
  void* address = nullptr;
  if (uv_dlsym(&lib_, name, &address) != 0) {
    // A failed look-up leaves libuv's copy of the loader's text in the
    // record; an add-on found through another symbol stays open for the
    // process's life, so nothing else would free it. (libuv allocates it
    // with malloc: fesk installs no allocator of its own.)
    free(lib_.errmsg);
    lib_.errmsg = nullptr;
    return nullptr;
  }
  return address;
}

void AddonLibrary::RegisterRecord(BindingModule* record) {
  CHECK_NOT_NULL(handle_);
  std::lock_guard<std::mutex> lock(LibraryMapMutex());
  registered_in_map_ = true;
  MapEntry& entry = LibraryMap()[handle_];
  entry.record = record;
  entry.free_on_unload = (record->flags & BindingFreeOnUnloadFlag) != 0;
  ++entry.references;
}

BindingModule* AddonLibrary::LookUpRecord() {
  CHECK_NOT_NULL(handle_);
  std::lock_guard<std::mutex> lock(LibraryMapMutex());
  registered_in_map_ = true;
  auto it = LibraryMap().find(handle_);
  if (it == LibraryMap().end()) return nullptr;
  ++it->second.references;
  return it->second.record;
}

}  // namespace fesk
