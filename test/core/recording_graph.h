// A NativeGraph for tests: keeps every vertex and edge the memory graph
// adds, in order; script values become plain vertices named "script".
#ifndef FESK_TEST_CORE_RECORDING_GRAPH_H_
#define FESK_TEST_CORE_RECORDING_GRAPH_H_

#include <memory>
#include <string>
#include <vector>

#include "core/memory_graph.h"

namespace fesk {

class RecordingGraph : public NativeGraph {
 public:
  struct Edge {
    Vertex* from;
    Vertex* to;
    std::string name;
  };
  Vertex* ScriptVertex(engine::Local<engine::Data>) override {
    script_vertices.push_back(std::make_unique<MemoryGraphVertex>("script", 1));
    return script_vertices.back().get();
  }
  Vertex* AddVertex(std::unique_ptr<Vertex> vertex) override {
    vertices.push_back(std::move(vertex));
    return vertices.back().get();
  }
  void AddEdge(Vertex* from, Vertex* to, const char* name) override {
    edges.push_back({from, to, name != nullptr ? name : ""});
  }
  size_t EdgesTo(Vertex* to) const {
    size_t count = 0;
    for (const Edge& edge : edges) count += edge.to == to;
    return count;
  }
  // The first native vertex of that name, or null.
  Vertex* Find(const std::string& name) const {
    for (const auto& vertex : vertices) {
      if (vertex->Name() == name) return vertex.get();
    }
    return nullptr;
  }
  std::vector<const Edge*> EdgesFrom(Vertex* from) const {
    std::vector<const Edge*> found;
    for (const Edge& edge : edges) {
      if (edge.from == from) found.push_back(&edge);
    }
    return found;
  }
  // The vertex reached from `from` over the edge of that name, or null.
  Vertex* Child(Vertex* from, const std::string& edge_name) const {
    for (const Edge& edge : edges) {
      if (edge.from == from && edge.name == edge_name) return edge.to;
    }
    return nullptr;
  }

  std::vector<std::unique_ptr<Vertex>> vertices;
  std::vector<std::unique_ptr<Vertex>> script_vertices;
  std::vector<Edge> edges;
};

}  // namespace fesk

#endif  // FESK_TEST_CORE_RECORDING_GRAPH_H_
