// MemoryGraph trackers for containers the diagnostics code describes: sets
// of texts (the names of built-ins compiled with and without a cache) and
// lists of texts (the runtime-option arguments).
#include "core/memory_graph.h"

namespace fesk {

template <typename Texts>
void MemoryGraph::TrackTexts(const char* edge_name, const Texts& texts) {
  MemoryGraphVertex* container = AddVertex(edge_name, sizeof(texts), edge_name);
  stack_.push_back(container);
  for (const std::string& text : texts) {
    if (!text.empty()) AddVertex("string", text.size(), nullptr);
  }
  stack_.pop_back();
}

void MemoryGraph::TrackStringSet(const char* edge_name, const std::set<std::string>& texts) {
  TrackTexts(edge_name, texts);
}

void MemoryGraph::TrackStringList(const char* edge_name, const std::vector<std::string>& texts) {
  if (!texts.empty()) TrackTexts(edge_name, texts);
}

}  // namespace fesk
