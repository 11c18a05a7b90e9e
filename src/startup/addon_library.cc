// AddonLibrary; see addon_library.h.
#include "startup/addon_library.h"

#include <mutex>
#include <unordered_map>

namespace fesk {

namespace {

// Opens and closes native libraries through libuv, while a mutex-guarded, process-wide map counts
// the successful opens of each system handle.
std::mutex& LibraryMapMutex() {
  static std::mutex mutex;
  return mutex;
}

// Open count per system handle.
std::unordered_map<void*, int>& LibraryMap() {
  static auto* map = new std::unordered_map<void*, int>();
  return *map;
}

}  // namespace

bool AddonLibrary::Open(std::string* error) {
  if (uv_dlopen(filename_.c_str(), &lib_) != 0) {
    *error = uv_dlerror(&lib_);
    // Must follow the copy into `error`: uv_dlclose frees the message uv_dlerror returned.
    uv_dlclose(&lib_);
    return false;
  }
  handle_ = lib_.handle;
  std::lock_guard<std::mutex> lock(LibraryMapMutex());
  ++LibraryMap()[handle_];
  return true;
}

void AddonLibrary::Close() {
  if (handle_ == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(LibraryMapMutex());
    auto it = LibraryMap().find(handle_);
    // With two opens the count is 2: one Close leaves 1, the next erases the entry.
    if (it != LibraryMap().end() && --it->second == 0) LibraryMap().erase(it);
  }
  uv_dlclose(&lib_);
  handle_ = nullptr;
}

}  // namespace fesk
