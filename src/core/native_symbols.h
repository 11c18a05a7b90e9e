// Native diagnostics: naming code addresses, printing the native call stack,
// and listing the loaded modules.
//
// The symbol's "file name" is the module that holds the address (the
// executable or a shared library): source files and lines would need the
// debug information, which is not read, so the line is always 0. A symbol
// displays as "name+displacement [file]:line", each part only when known.
#ifndef FESK_CORE_NATIVE_SYMBOLS_H_
#define FESK_CORE_NATIVE_SYMBOLS_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace fesk {

struct NativeSymbol {
  std::string name;
  std::string file_name;
  uint64_t line = 0;
  uint64_t displacement = 0;

  std::string Display() const;
};

class NativeSymbolResolver {
 public:
  static constexpr int kMaxFrames = 256;

  static std::unique_ptr<NativeSymbolResolver> Create();
  virtual ~NativeSymbolResolver() = default;

  virtual NativeSymbol ResolveAddress(const void* address);
  // True when the pointer-sized word at `address` can be read.
  virtual bool IsCommittedAddress(const void* address);
  // Return addresses of the calling thread, innermost first.
  virtual int CaptureFrames(void** frames, int capacity);
};

// Prints the native stack of the calling thread, numbered from 1, without
// the frame of PrintNativeBacktrace itself.
void PrintNativeBacktrace(FILE* stream);

std::vector<std::string> ListLoadedModules();

}  // namespace fesk

#endif  // FESK_CORE_NATIVE_SYMBOLS_H_
