// The native half of heap snapshots: HeapRetainer, the interface through
// which a native object describes its memory, and MemoryGraph, which turns
// those descriptions into vertices and edges of a NativeGraph.
//
// NativeGraph is the engine layer's embedder graph: the heap-snapshot writer
// implements it (vertices it owns once added, edges by name, and the vertex
// of any script value), and so do the heap-graph binding and the tests'
// recording graph.
//
// Easy to get wrong: a description is a depth-first walk driven by the
// objects themselves. TrackField pushes the child's vertex, the child's
// MemoryInfo describes its own children with that vertex on top, and the
// vertex is popped when it returns; a MemoryInfo that leaves the stack
// unbalanced, or a vertex whose size ends at 0, is an assertion failure.
// Each retainer gets one vertex per graph; later edges reuse it.
#ifndef FESK_CORE_MEMORY_GRAPH_H_
#define FESK_CORE_MEMORY_GRAPH_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/engine.h"
#include "engine/heap_snapshot.h"

namespace fesk {

class MemoryGraph;

class HeapRetainer {
 public:
  virtual ~HeapRetainer() = default;
  // Reports children through `graph` (TrackField, TrackHandle, AddVertex).
  virtual void MemoryInfo(MemoryGraph* graph) const = 0;
  virtual const char* MemoryInfoName() const = 0;
  virtual size_t SelfSize() const = 0;
  // The script object that wraps this retainer, if any.
  virtual engine::Local<engine::Object> WrapperObject() const {
    return engine::Local<engine::Object>();
  }
  virtual bool IsGraphRoot() const { return false; }
};

// The graph a heap snapshot receives native vertices into (the engine
// layer's embedder graph).
using NativeGraph = engine::EmbedderGraph;

class MemoryGraphVertex final : public NativeGraph::Vertex {
 public:
  // A vertex for a retainer (never null).
  MemoryGraphVertex(MemoryGraph* graph, const HeapRetainer* retainer);
  // A vertex for plain memory.
  MemoryGraphVertex(const char* name, size_t size) : name_(name), size_(size) {}

  const char* Name() override { return name_.c_str(); }
  size_t SizeInBytes() override { return size_; }
  NativeGraph::Vertex* WrapperVertex() override { return wrapper_vertex_; }
  bool IsRoot() override { return retainer_ != nullptr && retainer_->IsGraphRoot(); }
  const char* NamePrefix() override;

  // What the vertex's children subtract when they are embedded in it.
  void SubtractSize(size_t size) { size_ -= size; }

 private:
  const HeapRetainer* retainer_ = nullptr;
  NativeGraph::Vertex* wrapper_vertex_ = nullptr;
  std::string name_;
  size_t size_ = 0;
};

class MemoryGraph {
 public:
  MemoryGraph(engine::Isolate* isolate, NativeGraph* graph) : isolate_(isolate), graph_(graph) {}
  MemoryGraph(const MemoryGraph&) = delete;
  MemoryGraph& operator=(const MemoryGraph&) = delete;

  engine::Isolate* isolate() const { return isolate_; }
  NativeGraph* graph() const { return graph_; }

  MemoryGraphVertex* CurrentVertex() const {
    return stack_.empty() ? nullptr : stack_.back();
  }

  // A retainer-less vertex, with an edge from the current vertex if any.
  MemoryGraphVertex* AddVertex(const char* name, size_t size, const char* edge_name);
  // The retainer's vertex (made and linked on first sight), pushed.
  MemoryGraphVertex* AddRetainerVertex(const HeapRetainer* retainer, const char* edge_name);

  // Describes `retainer` as a child of the current vertex. `vertex_name`
  // is accepted for symmetry with the other trackers and not used.
  void TrackField(const char* edge_name, const HeapRetainer* retainer,
                  const char* vertex_name = nullptr);
  // Starts a description at a root: the same steps without an incoming edge
  // when nothing is being described.
  void TrackRoot(const HeapRetainer* retainer) { TrackField(nullptr, retainer); }

  template <typename T>
  void TrackHandle(const char* edge_name, const engine::Global<T>& handle) {
    if (handle.IsEmpty() || CurrentVertex() == nullptr) return;
    engine::HandleScope scope(isolate_);
    AddScriptEdge(CurrentVertex(), engine::Local<engine::Data>::Cast(handle.Get(isolate_)), edge_name);
  }
  // A value held only for the length of a call (a Local kept in a member
  // while the owner is inside that call).
  template <typename T>
  void TrackHandle(const char* edge_name, engine::Local<T> handle) {
    if (handle.IsEmpty() || CurrentVertex() == nullptr) return;
    AddScriptEdge(CurrentVertex(), engine::Local<engine::Data>::Cast(handle), edge_name);
  }
  template <typename T>
  void TrackHandle(const char* edge_name, const engine::Eternal<T>& handle) {
    if (handle.IsEmpty() || CurrentVertex() == nullptr) return;
    engine::HandleScope scope(isolate_);
    AddScriptEdge(CurrentVertex(), engine::Local<engine::Data>::Cast(handle.Get(isolate_)), edge_name);
  }

  // One vertex for a fixed array of handles, with an unnamed edge to each
  // element that is set (weak persistent handles are skipped).
  template <typename Handle, size_t N>
  void TrackHandleArray(const char* edge_name, const Handle (&handles)[N],
                        const char* vertex_name = nullptr, bool subtract_from_parent = true) {
    if (N == 0) return;
    const size_t bytes = N * sizeof(void*);
    if (subtract_from_parent && CurrentVertex() != nullptr) CurrentVertex()->SubtractSize(bytes);
    const char* name = vertex_name != nullptr ? vertex_name
                       : edge_name != nullptr ? edge_name
                                              : kDefaultArrayName;
    MemoryGraphVertex* array = AddVertex(name, bytes, edge_name);
    engine::HandleScope scope(isolate_);
    for (const Handle& handle : handles) {
      if (handle.IsEmpty() || IsWeakHandle(handle)) continue;
      AddScriptEdge(array, engine::Local<engine::Data>::Cast(handle.Get(isolate_)), nullptr);
    }
  }

  // A map from texts to handles: one vertex with one child per entry, named
  // and sized by its key, and an edge from that child to its value when the
  // handle holds it strongly (a weak one does not keep the value alive).
  template <typename Map>
  void TrackTextKeyedHandles(const char* edge_name, const Map& map) {
    MemoryGraphVertex* container = AddVertex(edge_name, sizeof(map), edge_name);
    stack_.push_back(container);
    engine::HandleScope scope(isolate_);
    for (const auto& entry : map) {
      MemoryGraphVertex* child = AddVertex(entry.first.c_str(), entry.first.size(), nullptr);
      if (entry.second.IsEmpty() || IsWeakHandle(entry.second)) continue;
      AddScriptEdge(child, engine::Local<engine::Data>::Cast(entry.second.Get(isolate_)),
                    nullptr);
    }
    stack_.pop_back();
  }

  // A set of texts: one vertex with one child per non-empty text.
  void TrackStringSet(const char* edge_name, const std::set<std::string>& texts);
  // A list of texts the same way; nothing at all for an empty list.
  void TrackStringList(const char* edge_name, const std::vector<std::string>& texts);
  // A shared array: an edge to its script view when it has one (the
  // template lives in script_shared_array.h).
  template <typename SharedArray>
  void TrackSharedArray(const char* edge_name, const SharedArray& array,
                        const char* vertex_name = nullptr) {
    if (!array.HasView() || CurrentVertex() == nullptr) return;
    engine::HandleScope scope(isolate_);
    AddScriptEdge(CurrentVertex(), engine::Local<engine::Data>::Cast(array.GetView()), edge_name);
  }

  static constexpr char kDefaultArrayName[] = "HandleArray";

 private:
  template <typename T>
  static bool IsWeakHandle(const engine::Global<T>& handle) {
    return handle.IsWeak();
  }
  template <typename T>
  static bool IsWeakHandle(const engine::Eternal<T>&) {
    return false;
  }
  void AddScriptEdge(NativeGraph::Vertex* from, engine::Local<engine::Data> value,
                     const char* edge_name);
  template <typename Texts>
  void TrackTexts(const char* edge_name, const Texts& texts);

  engine::Isolate* isolate_;
  NativeGraph* graph_;
  std::deque<MemoryGraphVertex*> stack_;
  std::unordered_map<const HeapRetainer*, MemoryGraphVertex*> seen_;
};

}  // namespace fesk

#endif  // FESK_CORE_MEMORY_GRAPH_H_
