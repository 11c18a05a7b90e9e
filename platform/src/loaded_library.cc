// Facts about the loaded shared libraries; see loaded_library.h.
//
// The note is read from the loaded image (the program headers the loader
// mapped), never from the file on disk, which may have been replaced since.
#include "platform/loaded_library.h"

#include <elf.h>
#include <link.h>

#include <cstdint>
#include <cstring>

namespace fesk {
namespace platform {

namespace {

struct Search {
  const char* name_part;
  std::string id;
};

std::string NoteBuildId(const dl_phdr_info* info) {
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type != PT_NOTE) continue;
    const auto* p = reinterpret_cast<const uint8_t*>(info->dlpi_addr + header.p_vaddr);
    const uint8_t* end = p + header.p_memsz;
    while (p + sizeof(ElfW(Nhdr)) <= end) {
      const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(p);
      const uint8_t* name = p + sizeof(ElfW(Nhdr));
      const uint8_t* desc = name + ((note->n_namesz + 3) & ~3u);
      if (desc > end || desc + note->n_descsz > end) break;
      if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && memcmp(name, "GNU", 4) == 0) {
        static const char kHex[] = "0123456789abcdef";
        std::string id;
        for (uint32_t k = 0; k < note->n_descsz; ++k) {
          id += kHex[desc[k] >> 4];
          id += kHex[desc[k] & 15];
        }
        return id;
      }
      p = desc + ((note->n_descsz + 3) & ~3u);
    }
  }
  return std::string();
}

int FindLibrary(dl_phdr_info* info, size_t, void* data) {
  auto* search = static_cast<Search*>(data);
  if (info->dlpi_name == nullptr || strstr(info->dlpi_name, search->name_part) == nullptr) return 0;
  search->id = NoteBuildId(info);
  return 1;
}

}  // namespace

std::string LoadedLibraryBuildId(const char* name_part) {
  Search search{name_part, std::string()};
  dl_iterate_phdr(FindLibrary, &search);
  return search.id;
}

}  // namespace platform
}  // namespace fesk
