// HeapSnapshotStream: a read-only stream of the stream layer over one heap
// snapshot's JSON text (heap_snapshot_stream_binding.cc).
#ifndef FESK_NET_HEAP_SNAPSHOT_STREAM_H_
#define FESK_NET_HEAP_SNAPSHOT_STREAM_H_

#include <memory>

#include "core/binding_object.h"
#include "engine/heap_snapshot.h"

namespace fesk {

class Environment;

// A stream object in `env`'s context that owns `snapshot` and hands its
// text to script when script starts reading it. Runs on `env`'s thread;
// the snapshot may come from another isolate (a worker's). Empty when the
// object could not be made; `snapshot` is then freed.
StrongRef CreateHeapSnapshotStream(Environment* env,
                                   std::unique_ptr<engine::HeapSnapshot> snapshot);

}  // namespace fesk

#endif  // FESK_NET_HEAP_SNAPSHOT_STREAM_H_
