// Heap snapshots of an environment's isolate: taking one (the engine's heap
// with the environment's native objects merged in) and writing one to a
// file.
#ifndef FESK_DIAGNOSTICS_HEAP_SNAPSHOT_H_
#define FESK_DIAGNOSTICS_HEAP_SNAPSHOT_H_

#include <memory>
#include <string>

#include "engine/heap_snapshot.h"

namespace fesk {

class Environment;

// A snapshot of `env`'s isolate with its native graph; null when the engine
// ran out of memory taking it.
std::unique_ptr<engine::HeapSnapshot> TakeHeapSnapshot(Environment* env);

// Writes a snapshot of `env`'s heap to `path` (a new file gets mode 0600, an
// existing one is truncated); on failure throws a libuv error naming the
// system call and the path, and returns false.
[[nodiscard]] bool WriteHeapSnapshotFile(Environment* env, const std::string& path);

}  // namespace fesk

#endif  // FESK_DIAGNOSTICS_HEAP_SNAPSHOT_H_
