// Parsing the debug-category list. The lower-cased names are computed once
// per process, on first use from whichever thread parses first (worker
// environments parse on their own threads).
#include "core/debug_categories.h"

#include <cstring>

#include "core/env_var_store.h"

namespace fesk {

namespace {

// Turns a comma-separated list into per-category switches by substring match on lower-cased names.
// ParseDebugCategories fetches the list and passes it to ParseDebugCategoryList, which only sets
// switches, so repeated parses add up until Clear. This table expands the same macros as
// DebugCategoryId, so an id's value is its index here.
const char* const kCategoryNames[kDebugCategoryCount] = {
#define V(name) #name,
    FESK_ASYNC_PROVIDER_TYPES(V) FESK_EXTRA_DEBUG_CATEGORIES(V)
#undef V
};

struct LowerCaseNames {
  std::string names[kDebugCategoryCount];
  LowerCaseNames() {
    for (int i = 0; i < kDebugCategoryCount; ++i) names[i] = LowerCaseCopy(kCategoryNames[i]);
  }
};

const std::string& LowerCaseName(int index) {
  // Initialisation of a function-local static is thread-safe and the names are const afterwards,
  // so concurrent parsers need no lock.
  static const LowerCaseNames cache;
  return cache.names[index];
}

}  // namespace

const char* DebugCategoryName(DebugCategoryId id) {
  int index = static_cast<int>(id);
  // An id outside 0-64 gives null, not an empty name.
  return index >= 0 && index < kDebugCategoryCount ? kCategoryNames[index] : nullptr;
}

void DebugCategorySwitches::Clear() { memset(switches_, 0, sizeof(switches_)); }

DebugCategorySwitches& ProcessDebugCategories() {
  static DebugCategorySwitches switches;
  return switches;
}

std::string LowerCaseCopy(const std::string& text) {
  std::string lower = text;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

void ParseDebugCategoryList(DebugCategorySwitches* switches, const std::string& list) {
  size_t start = 0;
  // An empty list skips the loop and enables nothing. "tcp," ends here too, with start 4 equal to
  // the size, but ",tcp" yields an empty first entry, which find() matches in every name.
  while (start < list.size()) {
    size_t comma = list.find(',', start);
    size_t end = comma == std::string::npos ? list.size() : comma;
    std::string entry = LowerCaseCopy(list.substr(start, end - start));
    for (int i = 0; i < kDebugCategoryCount; ++i) {
      if (LowerCaseName(i).find(entry) != std::string::npos) {
        switches->Enable(static_cast<DebugCategoryId>(i));
      }
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

void ParseDebugCategories(DebugCategorySwitches* switches, Environment* env) {
  std::string list;
  GetEnvVarSafe(kDebugCategoryVariable, &list, env);
  ParseDebugCategoryList(switches, list);
}

}  // namespace fesk
