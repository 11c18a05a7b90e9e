// Native symbols and backtraces over the platform's stack calls.
//
// A frame holds a return address, which for a call at the very end of a
// function (a call that never returns) already lies in the next function; so
// a frame is named from the byte before it, and the displacement printed is
// that of the return address itself.
#include "core/native_symbols.h"

#include "core/formatter.h"
#include "platform/native_stack.h"

namespace fesk {

std::string NativeSymbol::Display() const {
  std::string text = name;
  if (displacement != 0) text += "+" + FormatDecimal(displacement);
  if (!file_name.empty()) text += " [" + file_name + "]";
  if (line != 0) text += ":" + FormatDecimal(line);
  return text;
}

std::unique_ptr<NativeSymbolResolver> NativeSymbolResolver::Create() {
  return std::make_unique<NativeSymbolResolver>();
}

NativeSymbol NativeSymbolResolver::ResolveAddress(const void* address) {
  platform::CodeSymbol found = platform::LookupCodeSymbol(address);
  NativeSymbol symbol;
  symbol.name = std::move(found.name);
  symbol.file_name = std::move(found.module);
  if (!symbol.name.empty()) symbol.displacement = found.displacement;
  return symbol;
}

bool NativeSymbolResolver::IsCommittedAddress(const void* address) {
  return platform::IsReadableMemory(address, sizeof(void*));
}

int NativeSymbolResolver::CaptureFrames(void** frames, int capacity) {
  return platform::CaptureStackFrames(frames, capacity);
}

void PrintNativeBacktrace(FILE* stream) {
  std::unique_ptr<NativeSymbolResolver> resolver = NativeSymbolResolver::Create();
  void* frames[NativeSymbolResolver::kMaxFrames];
  int count = resolver->CaptureFrames(frames, NativeSymbolResolver::kMaxFrames);
  // frames[0] lies in the capture itself and is not printed.
  for (int i = 1; i < count; ++i) {
    const char* address = static_cast<const char*>(frames[i]);
    NativeSymbol symbol = resolver->ResolveAddress(address - 1);
    if (!symbol.name.empty()) symbol.displacement += 1;
    fprintf(stream, "%3d: %p %s\n", i, frames[i], symbol.Display().c_str());
  }
}

std::vector<std::string> ListLoadedModules() { return platform::LoadedModulePaths(); }

}  // namespace fesk
