// The stored arguments and the start array; see stored_args.h.
#include "startup/stored_args.h"

#include <cstdlib>
#include <cstring>

#include "core/assert.h"

namespace fesk {

// Empty: an empty string ends the block at once.
const char kStoredArgumentBlock[] = "";
const char kExtraStoredArgument[] = "--openssl-shared-config";

bool ShouldAddExtraStoredArgument(const char* switchValue) {
  if (switchValue == nullptr) return true;
  return strncmp(switchValue, kStoredArgumentSwitchValue,
                 sizeof(kStoredArgumentSwitchValue) - 1) != 0;
}

namespace {
int inserted_count = 0;
// The start array and its text live as long as the process; held here,
// where the leak checker sees them, rather than only on main's stack
// (volatile: pointers that are never read back are otherwise optimised away).
char** volatile kept_entries = nullptr;
char* volatile kept_text = nullptr;
}  // namespace

int InsertedStoredArgumentCount() { return inserted_count; }

StartArguments BuildStartArguments(int argc, char** argv, const char* block, const char* extra) {
  CHECK_GT(argc, 0);
  char** entries = static_cast<char**>(calloc(static_cast<size_t>(argc) + kMaxStoredArguments,
                                              sizeof(char*)));
  CHECK_NOT_NULL(entries);
  int count = 0;
  entries[count++] = argv[0];
  int stored = 0;
  for (const char* cursor = block; *cursor != '\0'; cursor += strlen(cursor) + 1) {
    CHECK_LT(stored, kMaxStoredArguments - 1);
    entries[count++] = const_cast<char*>(cursor);
    ++stored;
  }
  if (extra != nullptr) entries[count++] = const_cast<char*>(extra);
  inserted_count = count - 1;
  for (int i = 1; i < argc; ++i) entries[count++] = argv[i];

  size_t total = 0;
  for (int i = 0; i < count; ++i) total += strlen(entries[i]) + 1;
  char* text = static_cast<char*>(malloc(total));
  CHECK_NOT_NULL(text);
  kept_entries = entries;
  kept_text = text;
  for (int i = 0; i < count; ++i) {
    size_t size = strlen(entries[i]) + 1;
    memcpy(text, entries[i], size);
    entries[i] = text;
    text += size;
  }
  return StartArguments{count, entries};
}

}  // namespace fesk
