// MemoryGraph: building the native vertices of a heap snapshot.
//
// Vertex names carry one prefix so that native vertices stand out among the
// engine's own; a vertex and the vertex of its wrapping script object are
// joined both ways ("wrapper" and "wrapped"), so either keeps the other in
// a retainer view.
#include "core/memory_graph.h"

#include "core/assert.h"

namespace fesk {

namespace {
constexpr char kVertexNamePrefix[] = "Native";
constexpr char kWrapperEdgeName[] = "wrapper";
constexpr char kWrappedEdgeName[] = "wrapped";
}  // namespace

MemoryGraphVertex::MemoryGraphVertex(MemoryGraph* graph, const HeapRetainer* retainer)
    : retainer_(retainer) {
  CHECK_NOT_NULL(retainer);
  engine::HandleScope scope(graph->isolate());
  engine::Local<engine::Object> wrapper = retainer->WrapperObject();
  if (!wrapper.IsEmpty()) wrapper_vertex_ = graph->graph()->ScriptVertex(wrapper);
  name_ = retainer->MemoryInfoName();
  size_ = retainer->SelfSize();
}

const char* MemoryGraphVertex::NamePrefix() { return kVertexNamePrefix; }

MemoryGraphVertex* MemoryGraph::AddVertex(const char* name, size_t size, const char* edge_name) {
  auto owned = std::make_unique<MemoryGraphVertex>(name, size);
  MemoryGraphVertex* vertex = owned.get();
  graph_->AddVertex(std::move(owned));
  if (CurrentVertex() != nullptr) graph_->AddEdge(CurrentVertex(), vertex, edge_name);
  return vertex;
}

MemoryGraphVertex* MemoryGraph::AddRetainerVertex(const HeapRetainer* retainer,
                                                  const char* edge_name) {
  MemoryGraphVertex* vertex;
  auto it = seen_.find(retainer);
  if (it != seen_.end()) {
    vertex = it->second;
  } else {
    auto owned = std::make_unique<MemoryGraphVertex>(this, retainer);
    vertex = owned.get();
    graph_->AddVertex(std::move(owned));
    seen_[retainer] = vertex;
    if (CurrentVertex() != nullptr) graph_->AddEdge(CurrentVertex(), vertex, edge_name);
    if (NativeGraph::Vertex* wrapper = vertex->WrapperVertex()) {
      graph_->AddEdge(vertex, wrapper, kWrapperEdgeName);
      graph_->AddEdge(wrapper, vertex, kWrappedEdgeName);
    }
  }
  stack_.push_back(vertex);
  return vertex;
}

void MemoryGraph::TrackField(const char* edge_name, const HeapRetainer* retainer, const char*) {
  if (retainer == nullptr) return;
  auto it = seen_.find(retainer);
  if (it != seen_.end()) {
    if (CurrentVertex() != nullptr) graph_->AddEdge(CurrentVertex(), it->second, edge_name);
    return;
  }
  engine::HandleScope scope(isolate_);
  MemoryGraphVertex* vertex = AddRetainerVertex(retainer, edge_name);
  retainer->MemoryInfo(this);
  CHECK_EQ(CurrentVertex(), vertex);
  CHECK_GT(vertex->SizeInBytes(), 0);
  stack_.pop_back();
}

void MemoryGraph::AddScriptEdge(NativeGraph::Vertex* from, engine::Local<engine::Data> value,
                                const char* edge_name) {
  NativeGraph::Vertex* to = graph_->ScriptVertex(value);
  if (to != nullptr) graph_->AddEdge(from, to, edge_name);
}

}  // namespace fesk
