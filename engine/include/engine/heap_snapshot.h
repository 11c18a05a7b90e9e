// Heap snapshots: a picture of every object an isolate's heap holds, with
// the references between them, written as the standard .heapsnapshot JSON
// document that heap-inspection tools read.
//
// Isolate::TakeHeapSnapshot collects the heap's objects first (the engine's
// objects from its roots, the host's native objects through an
// EmbedderGraph the host fills), and keeps them as plain numbers and texts:
// a HeapSnapshot touches no engine value afterwards, so it may be written
// later, on another thread, into any OutputStream.
//
// Node ids are unique within one snapshot only; the same object has another
// id in the next snapshot (stable ids would need a table of every object
// ever given one).
#ifndef FESK_ENGINE_HEAP_SNAPSHOT_H_
#define FESK_ENGINE_HEAP_SNAPSHOT_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/handles.h"

namespace engine {

class Data;
class Isolate;

// The sink of a snapshot's text.
class OutputStream {
 public:
  enum WriteResult { kContinue = 0, kAbort = 1 };
  virtual ~OutputStream() = default;
  // The largest chunk to hand to WriteAsciiChunk.
  virtual size_t GetChunkSize() { return 64 * 1024; }
  // Returning kAbort ends the writing; EndOfStream is then not called.
  virtual WriteResult WriteAsciiChunk(const char* data, size_t size) = 0;
  virtual void EndOfStream() = 0;
};

// The graph of the host's native objects, merged into a snapshot: vertices
// with a name and a size, edges between them, and the vertex that stands
// for any engine value. The graph owns every vertex added to it.
class EmbedderGraph {
 public:
  class Vertex {
   public:
    virtual ~Vertex() = default;
    virtual const char* Name() = 0;
    virtual size_t SizeInBytes() = 0;
    // The vertex of the script object that wraps this one, if any.
    virtual Vertex* WrapperVertex() { return nullptr; }
    // A root vertex is kept alive by the host itself.
    virtual bool IsRoot() { return false; }
    // A text shown before the name, separated by a space.
    virtual const char* NamePrefix() { return nullptr; }
  };

  virtual ~EmbedderGraph() = default;
  // The vertex that stands for an engine value in the engine's own part of
  // the graph (one per value, however often it is asked for); null for a
  // value that is no heap object (a small number, undefined, ...).
  virtual Vertex* ScriptVertex(Local<Data> value) = 0;
  // Takes ownership; returns the vertex as the graph keeps it.
  virtual Vertex* AddVertex(std::unique_ptr<Vertex> vertex) = 0;
  // An edge without a name is numbered among its source's unnamed edges.
  virtual void AddEdge(Vertex* from, Vertex* to, const char* name = nullptr) = 0;
};

// Fills `graph` with the host's vertices for a snapshot of `isolate`.
using BuildEmbedderGraphCallback = void (*)(Isolate* isolate, EmbedderGraph* graph, void* data);

class HeapSnapshot {
 public:
  struct Impl;
  // Collects a full collection's survivors of `isolate`'s heap, and the
  // host's vertices from `callback` when one is given. Runs on the
  // isolate's thread, with no script running; null when memory ran out.
  static std::unique_ptr<HeapSnapshot> Take(Isolate* isolate,
                                            BuildEmbedderGraphCallback callback = nullptr,
                                            void* data = nullptr);

  explicit HeapSnapshot(std::unique_ptr<Impl> impl);
  ~HeapSnapshot();
  HeapSnapshot(const HeapSnapshot&) = delete;
  HeapSnapshot& operator=(const HeapSnapshot&) = delete;

  // Writes the whole document in chunks of at most the stream's chunk size,
  // then calls EndOfStream, unless the stream aborted.
  void Serialize(OutputStream* stream) const;

  size_t node_count() const;
  size_t edge_count() const;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace engine

#endif  // FESK_ENGINE_HEAP_SNAPSHOT_H_
