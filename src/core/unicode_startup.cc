// The Unicode library at start-up; see unicode_startup.h.
#include "core/unicode_startup.h"

#include <unicode/ucal.h>
#include <unicode/uclean.h>
#include <unicode/putil.h>
#include <unicode/ustring.h>

#include <vector>

namespace fesk {

bool InitUnicodeData(const std::string& directory) {
  if (directory.empty()) return true;
  // Must precede u_init, which loads data and would otherwise search the default place.
  u_setDataDirectory(directory.c_str());
  UErrorCode status = U_ZERO_ERROR;
  u_init(&status);
  return U_SUCCESS(status);
}

void SetUnicodeTimeZone(const char* zone) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  // Sizing pass: without a buffer, overflow is the expected status and length still receives the
  // UTF-16 size; ill-formed UTF-8 gives another failure.
  u_strFromUTF8(nullptr, 0, &length, zone, -1, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return;
  std::vector<UChar> units(static_cast<size_t>(length) + 1);
  // Cleared because ICU calls do nothing when handed a failed status.
  status = U_ZERO_ERROR;
  u_strFromUTF8(units.data(), length + 1, nullptr, zone, -1, &status);
  if (U_FAILURE(status)) return;
  ucal_setDefaultTimeZone(units.data(), &status);
}

}  // namespace fesk
