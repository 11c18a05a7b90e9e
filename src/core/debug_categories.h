// Debug categories: which debug lines are written, chosen by the user in the
// FESK_DEBUG_NATIVE environment variable as a comma-separated list.
//
// An entry switches on every category whose name contains it, ignoring case
// ("tcp" switches on TCP, TCPSERVER and TCPCONNECTREQ). Entries are not
// trimmed, an empty entry matches every category, an unknown one nothing,
// and nothing is ever switched off. Categories 0-56 are the provider types
// (provider_types.h); the eight after them are named below. The process has
// one set of switches, filled once at start-up; each environment has its
// own, filled when it is made from its variable store.
#ifndef FESK_CORE_DEBUG_CATEGORIES_H_
#define FESK_CORE_DEBUG_CATEGORIES_H_

#include <cstdint>
#include <string>

#include "core/provider_types.h"

// Categories 57-64 and their users: DIAGNOSTICS, the near-heap-limit
// snapshots; BUILTINS, built-in script compilation; WASI, the WebAssembly
// system interface; SNAPSHOT, snapshot support and the live-object listings.
// DEBUGGER_SERVER, DEBUGGER_PROFILER, CODE_CACHE and ADDONS are parsed but no
// line tests them yet.
#define FESK_EXTRA_DEBUG_CATEGORIES(V) \
  V(DIAGNOSTICS)                       \
  V(DEBUGGER_SERVER)                   \
  V(DEBUGGER_PROFILER)                 \
  V(CODE_CACHE)                        \
  V(BUILTINS)                          \
  V(ADDONS)                            \
  V(WASI)                              \
  V(SNAPSHOT)

namespace fesk {

enum class DebugCategoryId : int32_t {
#define V(name) name,
  FESK_ASYNC_PROVIDER_TYPES(V) FESK_EXTRA_DEBUG_CATEGORIES(V)
#undef V
};

constexpr int kDebugCategoryCount = 65;
constexpr char kDebugCategoryVariable[] = "FESK_DEBUG_NATIVE";

const char* DebugCategoryName(DebugCategoryId id);

class DebugCategorySwitches {
 public:
  bool enabled(DebugCategoryId id) const {
    int index = static_cast<int>(id);
    return index >= 0 && index < kDebugCategoryCount && switches_[index] != 0;
  }
  void Enable(DebugCategoryId id) { switches_[static_cast<int>(id)] = 1; }
  void Clear();

 private:
  uint8_t switches_[kDebugCategoryCount] = {};
};

// The process's switches (filled by ParseDebugCategories at start-up).
DebugCategorySwitches& ProcessDebugCategories();

class Environment;

// Fills `switches` from FESK_DEBUG_NATIVE, read through `env`'s variable
// store, or from the process environment when `env` is null.
void ParseDebugCategories(DebugCategorySwitches* switches, Environment* env = nullptr);
// Switches on the categories that `list` names.
void ParseDebugCategoryList(DebugCategorySwitches* switches, const std::string& list);

// A copy with A-Z lower-cased, every other byte unchanged.
std::string LowerCaseCopy(const std::string& text);

}  // namespace fesk

#endif  // FESK_CORE_DEBUG_CATEGORIES_H_
