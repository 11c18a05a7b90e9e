// AddonLibrary: one native add-on file opened for an environment, and the
// process-wide map of opened libraries by handle.
//
// The same file opened twice (by two environments, or twice in one) gives
// the same handle. The map keeps, per handle, the binding record the file
// registered when it was first opened, so a later opening finds it there
// (the file's load-time code does not run again), and counts the openings
// that registered or found it. The last of them to close frees a record
// that was allocated for the load.
//
// Environments on the main thread never close their add-ons: the process is
// ending, and an add-on's own destructors may still be needed by then.
#ifndef FESK_CORE_ADDON_LIBRARY_H_
#define FESK_CORE_ADDON_LIBRARY_H_

#include <uv.h>

#include <cstdint>
#include <string>

namespace fesk {

struct BindingModule;

class AddonLibrary {
 public:
  explicit AddonLibrary(std::string filename, int32_t flags = 0)
      : filename_(std::move(filename)), flags_(flags) {}
  ~AddonLibrary() = default;
  AddonLibrary(const AddonLibrary&) = delete;
  AddonLibrary& operator=(const AddonLibrary&) = delete;

  // uv_dlopen; on failure the library's error text is in error_message().
  bool Open();
  // Releases the handle's map entry (when this opening holds one) and
  // closes the library. Nothing when it is not open.
  void Close();
  // The address of `name`, or null.
  void* Symbol(const char* name);

  // Records `record` as what this library registered (first opening).
  void RegisterRecord(BindingModule* record);
  // The record an earlier opening of the same file registered, or null.
  BindingModule* LookUpRecord();

  bool is_open() const { return handle_ != nullptr; }
  void* handle() const { return handle_; }
  const std::string& filename() const { return filename_; }
  int32_t flags() const { return flags_; }
  const std::string& error_message() const { return error_message_; }

 private:
  std::string filename_;
  int32_t flags_;
  std::string error_message_;
  void* handle_ = nullptr;
  uv_lib_t lib_;
  bool registered_in_map_ = false;
};

}  // namespace fesk

#endif  // FESK_CORE_ADDON_LIBRARY_H_
