// Small process-wide services: the wall-clock origin, the process title and
// label, the local date and time, the low-memory notification behind every
// allocation retry, the names of diagnostic files, and splitting a list.
//
// Choices: the default process title is "fesk"; the process label is
// "<title>[<pid>]"; dates are local time; diagnostic file names join their
// pieces with "." (prefix.YYYYMMDD.HHMMSS.pid.thread.seq.extension, the
// sequence number at least three digits).
#ifndef FESK_CORE_PROCESS_UTILS_H_
#define FESK_CORE_PROCESS_UTILS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace fesk {

// Microseconds since the Unix epoch.
double WallClockMicros();

// The title libuv holds for the process, or `default_title` when it cannot
// be read or was never set.
std::string ReadProcessTitle(const char* default_title);

// "<title>[<pid>]", the opening of every assertion report.
std::string ProcessLabel();

struct LocalTime {
  uint16_t year;
  uint16_t month;        // 1-12
  uint16_t day_of_week;  // 0 = Sunday
  uint16_t day;          // 1-31
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint16_t milliseconds;
};

void ReadLocalTime(LocalTime* time);

// Asks the calling thread's isolate, if the engine runs and the thread has
// one, to free what memory it can. Called once before an allocation retry.
void NotifyLowMemory();

// The prefix and extension of heap snapshot files' generated names.
constexpr char kHeapSnapshotPrefix[] = "Heap";
constexpr char kHeapSnapshotExtension[] = "heapsnapshot";

// A file name unique within the process (see the heading for the form).
std::string MakeDiagnosticFileName(uint64_t thread_id, const char* prefix,
                                   const char* extension);

// The pieces between the delimiters, empty pieces dropped.
std::vector<std::string> SplitText(const std::string& text, char delimiter);

}  // namespace fesk

#endif  // FESK_CORE_PROCESS_UTILS_H_
