// Debug lines of asynchronous resources: "<diagnostic name> <message>\n" on
// standard error when the debug category of the resource's provider type is
// on in its environment.
//
// Callers test the switch first and call DebugPrint only when it is on, so a
// line that is off costs one byte test; DebugPrint tests again. The message
// is formatted on its own and the name put before it, so a % in a name is
// never read as a directive; a message without arguments is printed as it
// stands. The resource type needs env()->debug_categories(), provider_type()
// and DiagnosticName().
//
// Environment debug lines (a category of their own, no name) are written in
// place: test the switch, then WriteToStdStream(stderr, FormatString(...)).
#ifndef FESK_CORE_DEBUG_PRINT_H_
#define FESK_CORE_DEBUG_PRINT_H_

#include <cstdio>
#include <string>

#include "core/debug_categories.h"
#include "core/formatter.h"
#include "core/std_stream.h"

namespace fesk {

template <typename Resource, typename... Args>
void DebugPrint(Resource* resource, const char* format, const Args&... args) {
  const DebugCategorySwitches& switches = resource->env()->debug_categories();
  if (!switches.enabled(static_cast<DebugCategoryId>(resource->provider_type()))) return;
  std::string line = resource->DiagnosticName();
  line += ' ';
  if constexpr (sizeof...(Args) == 0) {
    line += format;
  } else {
    line += FormatString(format, args...);
  }
  line += '\n';
  WriteToStdStream(stderr, line);
}

}  // namespace fesk

#endif  // FESK_CORE_DEBUG_PRINT_H_
