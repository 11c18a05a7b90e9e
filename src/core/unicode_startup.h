// The Unicode library at start-up: where its data comes from, and the
// default time zone that TZ names.
#ifndef FESK_CORE_UNICODE_STARTUP_H_
#define FESK_CORE_UNICODE_STARTUP_H_

#include <string>

namespace fesk {

// Initialises the library from the data in `directory`, or from the data
// built into the system's library when it is empty. False when the library
// reports a failure.
bool InitUnicodeData(const std::string& directory);

// Makes `zone` (UTF-8) the library's default time zone. A text that is not
// valid UTF-8 changes nothing: it comes from the environment.
void SetUnicodeTimeZone(const char* zone);

}  // namespace fesk

#endif  // FESK_CORE_UNICODE_STARTUP_H_
