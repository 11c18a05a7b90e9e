// Loading a shared library on the first call into it: the other half of the
// stubs tools/deferred_stubs.py writes. Each unfilled stub slot leads to the
// library's resolver, which saves the caller's argument registers and calls
// fesk_load_deferred_library() with the library's record; that opens the
// library by its soname once and fills every slot of it, so each later call
// is a single indirect jump.
//
// Easy to get wrong:
//  - Several threads may make their first call at once: one loads, the
//    others wait on the lock and find the slots filled. A slot is one
//    aligned word, so a thread that reads it without the lock sees either
//    its resolver or the function, both of which work.
//  - Every name is looked up before the call goes on, so a library without
//    one of them fails here, at its first use, and not at some later call.
//  - A library that cannot be loaded ends the process with a message naming
//    it and the loader's reason, as the loader does for a library it cannot
//    find at start; there is no way to go on without the function called.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// Laid out by tools/deferred_stubs.py.
struct DeferredLibrary {
  const char* soname;
  const char* names;  // count names, each ending in a NUL
  void** slots;
  uint64_t count;
  std::atomic<uint64_t> loaded;
};

std::mutex load_lock;

[[noreturn]] void CannotLoad(const char* soname, const char* reason) {
  fprintf(stderr, "fesk: error loading shared library %s: %s\n", soname,
          reason != nullptr ? reason : "unknown error");
  fflush(stderr);
  _exit(127);
}

}  // namespace

extern "C" __attribute__((visibility("hidden"))) void fesk_load_deferred_library(
    DeferredLibrary* library) {
  if (library->loaded.load(std::memory_order_acquire) != 0) return;
  std::lock_guard<std::mutex> hold(load_lock);
  if (library->loaded.load(std::memory_order_relaxed) != 0) return;
  // Global, as the loader would have made it at start, and never unloaded:
  // the slots keep pointing into it.
  void* handle = dlopen(library->soname, RTLD_LAZY | RTLD_GLOBAL | RTLD_NODELETE);
  if (handle == nullptr) CannotLoad(library->soname, dlerror());
  const char* name = library->names;
  for (uint64_t i = 0; i < library->count; ++i) {
    void* function = dlsym(handle, name);
    if (function == nullptr) {
      std::string reason = std::string("no function ") + name;
      CannotLoad(library->soname, reason.c_str());
    }
    reinterpret_cast<std::atomic<void*>*>(&library->slots[i])
        ->store(function, std::memory_order_release);
    name += strlen(name) + 1;
  }
  library->loaded.store(1, std::memory_order_release);
}
