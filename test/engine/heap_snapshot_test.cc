// Heap snapshots of the engine layer: the host's vertices merged with the
// engine's objects, names from constructors and functions, the chunks and
// the end of the document, and a sink that aborts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/heap_snapshot.h"
#include "engine_test.h"

namespace {

// Gathers the serialized chunks in one string. With the default limit of SIZE_MAX the count never
// reaches it, so the sink accepts the whole document.
class Collect final : public engine::OutputStream {
 public:
  explicit Collect(size_t abort_after = SIZE_MAX) : abort_after_(abort_after) {}
  size_t GetChunkSize() override { return 4096; }
  WriteResult WriteAsciiChunk(const char* data, size_t size) override {
    EXPECT_LE(size, 4096u);
    text.append(data, size);
    ++chunks;
    // The count goes up before the comparison, so a limit of 2 takes the first chunk and answers
    // kAbort to the second, whose text is already stored.
    return chunks >= abort_after_ ? kAbort : kContinue;
  }
  void EndOfStream() override { ++ends; }

  std::string text;
  size_t chunks = 0;
  int ends = 0;

 private:
  size_t abort_after_;
};

// Keeps the name's pointer without copying it, so the characters must outlive the vertex; a string
// literal does. Prefix and name show up joined in the document, as "Host Holder".
class Named final : public engine::EmbedderGraph::Vertex {
 public:
  explicit Named(const char* name) : name_(name) {}
  const char* Name() override { return name_; }
  size_t SizeInBytes() override { return 24; }
  const char* NamePrefix() override { return "Host"; }

 private:
  const char* name_;
};

// The Global keeps the object alive until it is reset; Build reaches it through the data pointer
// given to Take.
struct HostGraph {
  engine::Global<engine::Object> held;
  static void Build(engine::Isolate* isolate, engine::EmbedderGraph* graph, void* data) {
    auto* self = static_cast<HostGraph*>(data);
    engine::HandleScope scope(isolate);
    engine::EmbedderGraph::Vertex* holder = graph->AddVertex(std::make_unique<Named>("Holder"));
    engine::Local<engine::Data> held = self->held.Get(isolate);
    graph->AddEdge(holder, graph->ScriptVertex(held), "held");
    // Asking twice for the same object must give the same vertex, while a small integer gets none.
    EXPECT_EQ(graph->ScriptVertex(held), graph->ScriptVertex(held));
    EXPECT_EQ(graph->ScriptVertex(engine::Integer::New(isolate, 5)), nullptr);
  }
};

class HeapSnapshotTest : public EngineTest {};

TEST_F(HeapSnapshotTest, EngineObjectsAndHostVertices) {
  RunOk("class QuiteSpecificName {}; globalThis.kept = new QuiteSpecificName();"
        "globalThis.fn = function namedForTheSnapshot() {};"
        "globalThis.text = 'a text seen in the snapshot \\u00e9\\n';");
  HostGraph host;
  host.held.Reset(isolate(), Run("({ heldByTheHost: 1 })").ToLocalChecked().As<engine::Object>());
  std::unique_ptr<engine::HeapSnapshot> snapshot =
      engine::HeapSnapshot::Take(isolate(), HostGraph::Build, &host);
  ASSERT_NE(snapshot, nullptr);
  EXPECT_GT(snapshot->node_count(), 100u);
  EXPECT_GT(snapshot->edge_count(), snapshot->node_count());

  Collect out;
  snapshot->Serialize(&out);
  EXPECT_EQ(out.ends, 1);
  // More than one chunk means the text was split at the 4096-byte limit.
  EXPECT_GT(out.chunks, 1u);
  // The document's texts, as JSON escapes them.
  for (const char* expected : {"\"QuiteSpecificName\"", "\"namedForTheSnapshot\"",
                               "\"a text seen in the snapshot \xc3\xa9\\n\"", "\"Host Holder\"",
                               "\"heldByTheHost\"", "\"(GC roots)\"", "\"kept\""}) {
    EXPECT_NE(out.text.find(expected), std::string::npos) << expected;
  }
  host.held.Reset();
}

TEST_F(HeapSnapshotTest, AnAbortingSinkGetsNoMore) {
  std::unique_ptr<engine::HeapSnapshot> snapshot = engine::HeapSnapshot::Take(isolate());
  ASSERT_NE(snapshot, nullptr);
  Collect out(2);
  snapshot->Serialize(&out);
  // Needs a document of at least two chunks; after the abort neither another chunk nor EndOfStream
  // may arrive.
  EXPECT_EQ(out.chunks, 2u);
  EXPECT_EQ(out.ends, 0);
}

}  // namespace
