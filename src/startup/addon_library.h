// AddonLibrary: one native add-on library loaded into an environment.
//
// Opened libraries are registered in a process-wide map by handle (the same
// file opened twice shares the handle), so that closing one is recorded for
// every environment that holds it. The loader of native add-ons opens them;
// an environment closes its add-ons at destruction, off the main thread only.
#ifndef FESK_STARTUP_ADDON_LIBRARY_H_
#define FESK_STARTUP_ADDON_LIBRARY_H_

#include <uv.h>

#include <string>

namespace fesk {

class AddonLibrary {
 public:
  explicit AddonLibrary(std::string filename) : filename_(std::move(filename)) {}
  AddonLibrary(const AddonLibrary&) = delete;
  AddonLibrary& operator=(const AddonLibrary&) = delete;

  // Opens the library; false with an error text in `error` when it fails.
  bool Open(std::string* error);
  // Forgets the library in the process-wide map and closes it.
  void Close();
  bool is_open() const { return handle_ != nullptr; }
  const std::string& filename() const { return filename_; }

 private:
  std::string filename_;
  uv_lib_t lib_;
  void* handle_ = nullptr;  // the system handle, the map's key
};

}  // namespace fesk

#endif  // FESK_STARTUP_ADDON_LIBRARY_H_
