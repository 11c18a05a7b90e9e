// Native stacks on Linux: backtrace() for the frames, the symbol tables and
// the C++ demangler for names, /proc/self/maps for readable memory,
// dl_iterate_phdr() for the loaded modules.
//
// dladdr() only sees dynamic symbol tables, and the executable exports only
// the add-on interface (src/api/addon_exports.list): for any other function
// it gives the nearest exported symbol before it, which is the wrong name.
// So its answer counts only when the address lies within that symbol's size;
// otherwise the name comes from the module file's full symbol table
// (.symtab), when the file still has one. A mangled name that the demangler
// refuses is a C name and is kept as it is.
#include "platform/native_stack.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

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

// The functions and objects of one module file's full symbol table, sorted
// by address (relative to where the module is loaded).
struct SymbolTable {
  struct Entry {
    uint64_t start;
    uint64_t size;
    uint32_t name;  // offset in names
  };
  std::string path;
  std::vector<Entry> entries;
  std::string names;
};

bool ReadAt(int fd, void* out, size_t size, uint64_t offset) {
  auto* p = static_cast<char*>(out);
  while (size > 0) {
    ssize_t got = pread(fd, p, size, static_cast<off_t>(offset));
    if (got <= 0) return false;
    p += got;
    size -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

// Reads the .symtab of an ELF file of this machine's class; empty when it
// has none (a stripped file) or cannot be read. Everything read from the
// file is checked against the file's size before use.
void ReadSymbolTable(const std::string& path, SymbolTable* table) {
  table->path = path;
  table->entries.clear();
  table->names.clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  const off_t file_size = lseek(fd, 0, SEEK_END);
  ElfW(Ehdr) header;
  std::vector<ElfW(Shdr)> sections;
  auto inside = [&](uint64_t offset, uint64_t size) {
    return file_size > 0 && offset <= static_cast<uint64_t>(file_size) &&
           size <= static_cast<uint64_t>(file_size) - offset;
  };
  if (ReadAt(fd, &header, sizeof(header), 0) && memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
      header.e_ident[EI_CLASS] == (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32) &&
      header.e_shentsize == sizeof(ElfW(Shdr)) && header.e_shnum > 0 &&
      inside(header.e_shoff, uint64_t{header.e_shnum} * sizeof(ElfW(Shdr)))) {
    sections.resize(header.e_shnum);
    if (!ReadAt(fd, sections.data(), sections.size() * sizeof(ElfW(Shdr)), header.e_shoff)) {
      sections.clear();
    }
  }
  for (const ElfW(Shdr)& section : sections) {
    if (section.sh_type != SHT_SYMTAB || section.sh_link >= sections.size() ||
        section.sh_entsize != sizeof(ElfW(Sym))) {
      continue;
    }
    const ElfW(Shdr)& strings = sections[section.sh_link];
    if (!inside(section.sh_offset, section.sh_size) || !inside(strings.sh_offset, strings.sh_size)) {
      break;
    }
    std::vector<ElfW(Sym)> symbols(section.sh_size / sizeof(ElfW(Sym)));
    table->names.resize(strings.sh_size);
    if (!ReadAt(fd, symbols.data(), symbols.size() * sizeof(ElfW(Sym)), section.sh_offset) ||
        !ReadAt(fd, &table->names[0], table->names.size(), strings.sh_offset)) {
      table->names.clear();
      break;
    }
    for (const ElfW(Sym)& sym : symbols) {
      const int type = ELF64_ST_TYPE(sym.st_info);
      if ((type != STT_FUNC && type != STT_OBJECT) || sym.st_shndx == SHN_UNDEF ||
          sym.st_size == 0 || sym.st_name >= table->names.size()) {
        continue;
      }
      table->entries.push_back({sym.st_value, sym.st_size, sym.st_name});
    }
    break;
  }
  close(fd);
  std::sort(table->entries.begin(), table->entries.end(),
            [](const SymbolTable::Entry& a, const SymbolTable::Entry& b) { return a.start < b.start; });
}

// The name in `path`'s full symbol table of the symbol holding `offset`
// (an address less the module's load bias), with its start.
bool FindInSymbolTable(const std::string& path, uint64_t offset, std::string* name,
                       uint64_t* start) {
  static std::mutex lock;
  static SymbolTable* table = new SymbolTable();
  std::lock_guard<std::mutex> hold(lock);
  if (table->path != path) ReadSymbolTable(path, table);
  auto after = std::upper_bound(
      table->entries.begin(), table->entries.end(), offset,
      [](uint64_t value, const SymbolTable::Entry& entry) { return value < entry.start; });
  // A symbol may lie inside a larger one; the nearest start before the
  // address that still covers it wins, among the few starts before it.
  for (int steps = 0; steps < 8 && after != table->entries.begin(); ++steps) {
    --after;
    if (offset - after->start < after->size) {
      *name = table->names.c_str() + after->name;
      *start = after->start;
      return true;
    }
  }
  return false;
}

std::string Demangled(const char* name) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string text = status == 0 && demangled != nullptr ? demangled : name;
  free(demangled);
  return text;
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
  const uintptr_t at = reinterpret_cast<uintptr_t>(address);
  ElfW(Sym)* exported = nullptr;
  Dl_info again;
  if (info.dli_sname != nullptr &&
      dladdr1(address, &again, reinterpret_cast<void**>(&exported), RTLD_DL_SYMENT) != 0 &&
      exported != nullptr && at - reinterpret_cast<uintptr_t>(info.dli_saddr) < exported->st_size) {
    symbol.name = Demangled(info.dli_sname);
    symbol.displacement = at - reinterpret_cast<uintptr_t>(info.dli_saddr);
    return symbol;
  }
  std::string name;
  uint64_t start = 0;
  if (map != nullptr && !symbol.module.empty() &&
      FindInSymbolTable(symbol.module, at - map->l_addr, &name, &start)) {
    symbol.name = Demangled(name.c_str());
    symbol.displacement = at - map->l_addr - start;
  }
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
