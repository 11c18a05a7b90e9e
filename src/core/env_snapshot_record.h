// The restore record of an environment and its text form.
//
// fesk's engine has no start-up heap snapshot, so no environment is ever
// restored; the record exists as plain data (what a snapshot would have to
// carry, by the value and template ids of env_values.h, the slot order of
// the per-isolate values and the array order of the async-hook state) with
// its printer for debugging. Every number is an index into the engine's
// snapshot data. The live-object line of the leak listing is printed here
// too.
#ifndef FESK_CORE_ENV_SNAPSHOT_RECORD_H_
#define FESK_CORE_ENV_SNAPSHOT_RECORD_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "core/perf_state.h"

namespace fesk {

class BindingObject;

// One saved persistent value: its name (for the text form), its id in its
// list and its snapshot index. Lists are in ascending id order and may skip
// ids.
struct SnapshotPropEntry {
  std::string name;
  uint64_t id;
  uint64_t index;
};

struct AsyncHookSnapshotInfo {
  uint64_t id_stack = 0;
  uint64_t counters = 0;
  uint64_t id_fields = 0;
  uint64_t script_resources = 0;  // 0: none saved
  // Entry i belongs to position i of the script resources; all bits set
  // marks an empty position.
  std::vector<uint64_t> native_resources;
};

struct EnvSnapshotRecord {
  std::vector<SnapshotPropEntry> saved_objects;
  std::vector<std::string> snapshot_names;
  AsyncHookSnapshotInfo async_hooks;
  uint64_t tick_info = 0;
  uint64_t immediate_counters = 0;
  PerfSnapshotInfo performance;
  uint64_t stream_state = 0;
  uint64_t abort_toggle = 0;
  std::vector<SnapshotPropEntry> templates;  // ids 0 to 35
  std::vector<SnapshotPropEntry> values;     // ids 0 to 58
  uint64_t context = 0;
};

std::ostream& PrintEnvSnapshotRecord(std::ostream& output, const EnvSnapshotRecord& record);
std::ostream& PrintSnapshotPropList(std::ostream& output,
                                    const std::vector<SnapshotPropEntry>& list);
std::ostream& PrintIndexList(std::ostream& output, const std::vector<uint64_t>& list);
// "#<n> <address> <memory-info name>", then advances the running number.
std::ostream& PrintLiveObjectLine(std::ostream& output, uint64_t* number,
                                  const BindingObject& object);

}  // namespace fesk

#endif  // FESK_CORE_ENV_SNAPSHOT_RECORD_H_
