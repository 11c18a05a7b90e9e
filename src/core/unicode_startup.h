// The Unicode library at start-up: where its data comes from, and the
// default time zone that TZ names.
#ifndef FESK_CORE_UNICODE_STARTUP_H_
#define FESK_CORE_UNICODE_STARTUP_H_

#include <string>

namespace fesk {

// Initialises the library from the data in `directory`; false when the
// library reports a failure. An empty directory means the data built into
// the system's data library, which the process could not have started
// without: nothing is loaded then, as the library loads what it needs on
// first use and loading it at start costs about 1 MiB of resident memory.
bool InitUnicodeData(const std::string& directory);

// Makes `zone` (UTF-8) the library's default time zone. A text that is not
// valid UTF-8 changes nothing: it comes from the environment.
void SetUnicodeTimeZone(const char* zone);

}  // namespace fesk

#endif  // FESK_CORE_UNICODE_STARTUP_H_
