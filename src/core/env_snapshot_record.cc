// The text form of the environment snapshot record; see
// env_snapshot_record.h. Numbers are written as unsigned decimal.
#include "core/env_snapshot_record.h"

#include "core/binding_object.h"

namespace fesk {

// The closing brace comes without a comma or newline, so each caller adds its own separator and
// the next label. An entry named a with id 3 and index 7 becomes the line { "a", 3, 7 }, and an
// empty list is just the two braces on separate lines.
std::ostream& PrintSnapshotPropList(std::ostream& output,
                                    const std::vector<SnapshotPropEntry>& list) {
  output << "{\n";
  for (const SnapshotPropEntry& entry : list) {
    output << "  { \"" << entry.name << "\", " << std::to_string(entry.id) << ", "
           << std::to_string(entry.index) << " },\n";
  }
  return output << "}";
}

// Stays on one line with a comma after each number: 3 and 5 give { 3, 5, } and an empty list gives
// { }. An empty position prints as 18446744073709551615, its all-bits-set value.
std::ostream& PrintIndexList(std::ostream& output, const std::vector<uint64_t>& list) {
  output << "{ ";
  for (uint64_t index : list) output << index << ", ";
  return output << "}";
}

std::ostream& PrintEnvSnapshotRecord(std::ostream& output, const EnvSnapshotRecord& record) {
  output << "{\n// saved objects\n";
  PrintSnapshotPropList(output, record.saved_objects) << ",\n// snapshot names\n{\n";
  for (const std::string& name : record.snapshot_names) output << "  \"" << name << "\",\n";
  output << "},\n// async hooks\n{\n"
         << "  " << record.async_hooks.id_stack << ",  // id stack\n"
         << "  " << record.async_hooks.counters << ",  // hook counters\n"
         << "  " << record.async_hooks.id_fields << ",  // id fields\n"
         << "  " << record.async_hooks.script_resources << ",  // script resources\n  ";
  // The two spaces that end the previous statement indent this list; the brace written after it
  // closes the async hooks group.
  PrintIndexList(output, record.async_hooks.native_resources) << ",  // native resources\n},\n";
  output << record.tick_info << ",  // tick info\n"
         << record.immediate_counters << ",  // immediate counters\n";
  PrintPerfSnapshotInfo(output, record.performance) << ",  // performance state\n";
  output << record.stream_state << ",  // stream state\n"
         << record.abort_toggle << ",  // abort toggle\n// templates\n";
  PrintSnapshotPropList(output, record.templates) << ",\n// values\n";
  PrintSnapshotPropList(output, record.values) << ",\n";
  return output << record.context << "  // context\n}";
}

std::ostream& PrintLiveObjectLine(std::ostream& output, uint64_t* number,
                                  const BindingObject& object) {
  // The number is printed before it advances, so a caller that passes the same counter for each
  // object gets consecutive lines.
  output << "#" << (*number)++ << " " << static_cast<const void*>(&object) << " "
         << object.MemoryInfoName() << "\n";
  return output;
}

}  // namespace fesk
