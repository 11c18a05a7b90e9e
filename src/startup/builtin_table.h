// The table of built-in scripts compiled into the executable, generated at
// build time by tools/js2c.py from the files under lib/.
#ifndef FESK_STARTUP_BUILTIN_TABLE_H_
#define FESK_STARTUP_BUILTIN_TABLE_H_

#include <cstddef>

namespace fesk {

struct BuiltinSourceEntry {
  const char* id;      // path under lib/ without its extension
  const void* data;    // Latin-1 bytes (one_byte) or UTF-16 code units
  size_t length;       // in characters (code units)
  bool one_byte;
};

// Every built-in script, sorted by id.
const BuiltinSourceEntry* BuiltinSourceTable(size_t* count);
// The built-in configuration text (UTF-8, not NUL-counted).
const char* BuiltinConfigText(size_t* length);

}  // namespace fesk

#endif  // FESK_STARTUP_BUILTIN_TABLE_H_
