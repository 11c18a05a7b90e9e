// Process-level helpers (see process_utils.h for the texts chosen).
//
// The diagnostic file-name counter is the only shared state: it is bumped
// atomically, so two names of one process never share a sequence number,
// whichever threads make them.
#include "core/process_utils.h"

#include <uv.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/assert.h"
#include "core/formatter.h"

namespace fesk {

namespace {

// Turns libuv's clock, process title and pid into the labels, local dates and file names that
// diagnostics use. Now supplies the time for each of them and FillLocalTime breaks it into
// calendar fields, while SplitText stands apart and works on plain strings.
constexpr char kDefaultProcessTitle[] = "fesk";
constexpr size_t kMaxProcessTitleBuffer = 1 << 20;

std::atomic<uint32_t> diagnostic_file_sequence{0};

void FillLocalTime(const uv_timeval64_t& now, LocalTime* time) {
  time_t seconds = static_cast<time_t>(now.tv_sec);
  struct tm parts;
  localtime_r(&seconds, &parts);
  // struct tm counts years from 1900 and months from 0, so March 2024 arrives as 124 and 2 and is
  // stored as 2024 and 3.
  time->year = static_cast<uint16_t>(parts.tm_year + 1900);
  time->month = static_cast<uint16_t>(parts.tm_mon + 1);
  time->day_of_week = static_cast<uint16_t>(parts.tm_wday);
  time->day = static_cast<uint16_t>(parts.tm_mday);
  time->hour = static_cast<uint16_t>(parts.tm_hour);
  time->minute = static_cast<uint16_t>(parts.tm_min);
  time->second = static_cast<uint16_t>(parts.tm_sec);
  time->milliseconds = static_cast<uint16_t>(now.tv_usec / 1000);
}

uv_timeval64_t Now() {
  uv_timeval64_t now;
  CHECK_EQ(uv_gettimeofday(&now), 0);
  return now;
}

}  // namespace

double WallClockMicros() {
  uv_timeval64_t now = Now();
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_usec);
}

std::string ReadProcessTitle(const char* default_title) {
  std::string buffer(16, '\0');
  for (;;) {
    // UV_ENOBUFS means the title did not fit: the buffer doubles from 16 bytes and the last try is
    // made at 1 MiB. Another error, or failure at that size, yields the default title.
    int status = uv_get_process_title(&buffer[0], buffer.size());
    if (status == 0) {
      // Cuts the zero padding off after the title, which also makes an unset title compare as
      // empty.
      buffer.resize(strlen(buffer.c_str()));
      return buffer.empty() ? std::string(default_title) : buffer;
    }
    if (status != UV_ENOBUFS || buffer.size() >= kMaxProcessTitleBuffer) break;
    buffer.assign(buffer.size() * 2, '\0');
  }
  return default_title;
}

std::string ProcessLabel() {
  return FormatString("%s[%d]", ReadProcessTitle(kDefaultProcessTitle),
                      static_cast<int32_t>(uv_os_getpid()));
}

void ReadLocalTime(LocalTime* time) { FillLocalTime(Now(), time); }

std::string MakeDiagnosticFileName(uint64_t thread_id, const char* prefix,
                                   const char* extension) {
  LocalTime time;
  FillLocalTime(Now(), &time);
  // Pre-increment returns the new value, so the first name carries 001; the thousandth simply
  // widens to 1000.
  uint32_t sequence = ++diagnostic_file_sequence;
  char stamp[64];
  snprintf(stamp, sizeof(stamp), "%04u%02u%02u.%02u%02u%02u", time.year, time.month,
           time.day, time.hour, time.minute, time.second);
  char counter[16];
  snprintf(counter, sizeof(counter), "%03u", sequence);
  return FormatString("%s.%s.%d.%u.%s.%s", prefix, stamp,
                      static_cast<int32_t>(uv_os_getpid()), thread_id, counter, extension);
}

std::vector<std::string> SplitText(const std::string& text, char delimiter) {
  std::vector<std::string> pieces;
  size_t start = 0;
  // With "a,,b" and a comma, start goes 0, 2, 3 and then 5, past the size of 4; the piece at 2 is
  // empty and dropped, leaving "a" and "b".
  while (start <= text.size()) {
    size_t end = text.find(delimiter, start);
    if (end == std::string::npos) end = text.size();
    if (end > start) pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

}  // namespace fesk
