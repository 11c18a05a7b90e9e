// The native call stack and the code around it: capturing return addresses,
// naming the function that holds an address, testing that an address can be
// read, and listing the modules (executable and shared libraries) loaded.
//
// These run on failure paths where the process is about to end, so they never
// report errors: what cannot be found is left empty.
#ifndef FESK_PLATFORM_NATIVE_STACK_H_
#define FESK_PLATFORM_NATIVE_STACK_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fesk {
namespace platform {

// Fills `frames` with the return addresses of the calling thread, innermost
// first (the first is in CaptureStackFrames' caller); returns the count.
int CaptureStackFrames(void** frames, int capacity);

struct CodeSymbol {
  std::string name;         // demangled when it is a C++ name; empty if unknown
  std::string module;       // full path of the module that holds the address
  uint64_t displacement = 0;  // bytes from the start of the symbol
};

// Names the symbol that holds `address`: from the dynamic symbol tables, or
// for a function that is not exported, from its module file's full symbol
// table. Without either (a stripped file) it has no name; its module is
// still found.
CodeSymbol LookupCodeSymbol(const void* address);

// True when `size` bytes from `address` lie in mapped, readable memory.
bool IsReadableMemory(const void* address, size_t size);

// Full paths of the loaded modules in the loader's order, the executable
// first; no path is shortened.
std::vector<std::string> LoadedModulePaths();

}  // namespace platform
}  // namespace fesk

#endif  // FESK_PLATFORM_NATIVE_STACK_H_
