// MemoryGraph trackers for containers the diagnostics code describes: sets
// of texts (the names of built-ins compiled with and without a cache).
#include "core/memory_graph.h"

namespace fesk {

void MemoryGraph::TrackStringSet(const char* edge_name, const std::set<std::string>& texts) {
  MemoryGraphVertex* set = AddVertex(edge_name, sizeof(texts), edge_name);
  stack_.push_back(set);
  for (const std::string& text : texts) {
    if (!text.empty()) AddVertex("string", text.size(), nullptr);
  }
  stack_.pop_back();
}

}  // namespace fesk
