// Heap snapshot files.
//
// The engine layer cannot take heap snapshots yet, so this is the least form
// of the writer: every call fails the way a failed write does (a libuv error
// thrown into the isolate), and no file is made. Its callers already handle
// that failure, so they need no change when snapshots arrive.
#ifndef FESK_DIAGNOSTICS_HEAP_SNAPSHOT_H_
#define FESK_DIAGNOSTICS_HEAP_SNAPSHOT_H_

#include <string>

namespace fesk {

class Environment;

// Writes a snapshot of `env`'s heap to `path` (created with mode 0600); on
// failure throws a libuv error naming the system call and the path, and
// returns false.
[[nodiscard]] bool WriteHeapSnapshotFile(Environment* env, const std::string& path);

}  // namespace fesk

#endif  // FESK_DIAGNOSTICS_HEAP_SNAPSHOT_H_
