// Native stacks on Linux: backtrace() for the frames, dladdr() and the C++
// demangler for names, /proc/self/maps for readable memory, dl_iterate_phdr()
// for the loaded modules.
//
// dladdr() only sees dynamic symbol tables, hence -rdynamic on executables
// (see CMakeLists.txt). A mangled name that the demangler refuses is a C name
// and is kept as it is.
#include "platform/native_stack.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

namespace fesk {
namespace platform {

int CaptureStackFrames(void** frames, int capacity) {
  if (capacity <= 0) return 0;
  // One more than asked, because the first frame is this function's own.
  std::vector<void*> captured(static_cast<size_t>(capacity) + 1);
  int count = backtrace(captured.data(), static_cast<int>(captured.size()));
  if (count <= 1) return 0;
  for (int i = 1; i < count; ++i) frames[i - 1] = captured[i];
  return count - 1;
}

namespace {

std::string ExecutablePath() {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof(path));
  return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

}  // namespace

CodeSymbol LookupCodeSymbol(const void* address) {
  CodeSymbol symbol;
  Dl_info info;
  struct link_map* map = nullptr;
  if (dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) {
    return symbol;
  }
  // The loader names the executable by the path it was started with, which
  // may be relative; it is the first module of the chain.
  if (map != nullptr && map->l_prev == nullptr) {
    symbol.module = ExecutablePath();
  } else if (info.dli_fname != nullptr) {
    symbol.module = info.dli_fname;
  }
  if (info.dli_sname == nullptr) return symbol;
  int status = 0;
  char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
  if (status == 0 && demangled != nullptr) {
    symbol.name = demangled;
  } else {
    symbol.name = info.dli_sname;
  }
  free(demangled);
  symbol.displacement = reinterpret_cast<uintptr_t>(address) -
                        reinterpret_cast<uintptr_t>(info.dli_saddr);
  return symbol;
}

bool IsReadableMemory(const void* address, size_t size) {
  uintptr_t need = reinterpret_cast<uintptr_t>(address);
  if (size == 0 || need + size < need) return false;
  const uintptr_t stop = need + size;
  FILE* maps = fopen("/proc/self/maps", "re");
  if (maps == nullptr) return false;
  char* line = nullptr;
  size_t capacity = 0;
  bool readable = false;
  // The mappings come sorted by address, so one pass can follow a range
  // across adjacent readable mappings.
  while (!readable && getline(&line, &capacity, maps) > 0) {
    unsigned long start = 0, end = 0;
    char perms[5] = {0};
    if (sscanf(line, "%lx-%lx %4s", &start, &end, perms) != 3) continue;
    if (start > need) break;
    if (end <= need) continue;
    if (perms[0] != 'r') break;
    need = end;
    readable = need >= stop;
  }
  free(line);
  fclose(maps);
  return readable;
}

namespace {

struct ModuleWalk {
  std::vector<std::string> paths;
  bool first = true;
};

int AddModule(struct dl_phdr_info* info, size_t, void* data) {
  auto* walk = static_cast<ModuleWalk*>(data);
  const char* name = info->dlpi_name;
  if (name != nullptr && name[0] != '\0') {
    walk->paths.emplace_back(name);
  } else if (walk->first) {
    // The executable is reported first and without a name.
    std::string path = ExecutablePath();
    if (!path.empty()) walk->paths.push_back(std::move(path));
  }
  walk->first = false;
  return 0;
}

}  // namespace

std::vector<std::string> LoadedModulePaths() {
  ModuleWalk walk;
  dl_iterate_phdr(AddModule, &walk);
  return walk.paths;
}

}  // namespace platform
}  // namespace fesk
