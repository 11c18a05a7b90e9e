// The native memory graph, and the text forms of the environment snapshot
// record and of live objects.
#include "core/memory_graph.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/env_snapshot_record.h"
#include "env_test.h"
#include "recording_graph.h"
#include "test_wraps.h"

namespace fesk {
namespace {

// A retainer with freely set children, so a test can build shared and cyclic graphs. Each
// description also adds one 16-byte buffer vertex, which the vertex counts must include.
class Node : public HeapRetainer {
 public:
  explicit Node(const char* name) : name_(name) {}
  void MemoryInfo(MemoryGraph* graph) const override {
    // Mutable because describing is const; it shows how often the graph asked this node for its
    // contents.
    ++described;
    // Null children are passed on as they are; the root below has one, and the vertex count shows
    // that it adds nothing.
    for (const Node* child : children) graph->TrackField("child", child);
    graph->AddVertex("buffer", 16, "buffer");
  }
  const char* MemoryInfoName() const override { return name_; }
  size_t SelfSize() const override { return 64; }

  // The children are not owned and must outlive the walk.
  std::vector<const Node*> children;
  mutable int described = 0;

 private:
  const char* name_;
};

using MemoryGraphTest = EnvTest;

TEST_F(MemoryGraphTest, SharedChildrenAreDescribedOnce) {
  Node root("root"), left("left"), right("right"), shared("shared");
  root.children = {&left, &right, nullptr};
  left.children = {&shared};
  right.children = {&shared, &root};  // a cycle back to the root
  RecordingGraph native;
  MemoryGraph graph(isolate(), &native);
  graph.TrackRoot(&root);
  // Two parents reach this node, and the cycle reaches the root again, yet each is described a
  // single time.
  EXPECT_EQ(shared.described, 1);
  EXPECT_EQ(root.described, 1);
  // root, left, right, shared and one buffer vertex each.
  EXPECT_EQ(native.vertices.size(), 8u);
  NativeGraph::Vertex* shared_vertex = nullptr;
  for (auto& vertex : native.vertices) {
    if (std::string(vertex->Name()) == "shared") shared_vertex = vertex.get();
  }
  ASSERT_NE(shared_vertex, nullptr);
  // Describing once does not drop references: left and right each have their own edge to the
  // shared vertex.
  EXPECT_EQ(native.EdgesTo(shared_vertex), 2u);
  // No description is under way once the root has been tracked, so there is no vertex that a new
  // one could hang from.
  EXPECT_EQ(graph.CurrentVertex(), nullptr);
  // Being passed to TrackRoot does not make a vertex a root; the retainer itself decides that.
  EXPECT_FALSE(native.vertices[0]->IsRoot());

  // Outside any description a vertex gets no edge.
  size_t edges = native.edges.size();
  graph.AddVertex("loose", 8, "loose");
  EXPECT_EQ(native.edges.size(), edges);
}

TEST_F(MemoryGraphTest, BindingObjectsLinkToTheirWrappers) {
  engine::HandleScope scope(isolate());
  auto* strong = new TestResource(env());
  auto* weak = new TestResource(env());
  weak->MakeWeak();
  // Script holds the weak object's wrapper, so a collection cannot remove the object before it is
  // tracked.
  SetGlobal("keep", weak->object());
  RecordingGraph native;
  MemoryGraph graph(isolate(), &native);
  graph.TrackRoot(strong);
  graph.TrackRoot(weak);
  // Only the two native vertices count here, as the recording graph keeps script vertices in a
  // separate list.
  ASSERT_EQ(native.vertices.size(), 2u);
  EXPECT_TRUE(native.vertices[0]->IsRoot());
  EXPECT_FALSE(native.vertices[1]->IsRoot());
  // Each is joined to its wrapper both ways.
  ASSERT_EQ(native.edges.size(), 4u);
  EXPECT_EQ(native.edges[0].name, "wrapper");
  // Edge 0 runs from the object to its wrapper and edge 1 starts at that wrapper. Edges 2 and 3
  // belong to the weak object.
  EXPECT_EQ(native.edges[1].from, native.edges[0].to);

  // The environment describes itself, its per-isolate data and its arrays.
  RecordingGraph env_graph;
  MemoryGraph env_memory(isolate(), &env_graph);
  env_memory.TrackRoot(env());
  EXPECT_TRUE(env_graph.vertices[0]->IsRoot());
  EXPECT_GT(env_graph.vertices.size(), 5u);
}

TEST(EnvSnapshotRecord, TextForm) {
  std::ostringstream empty;
  PrintSnapshotPropList(empty, {});
  EXPECT_EQ(empty.str(), "{\n}");

  EnvSnapshotRecord record;
  // The largest 64-bit value shows that entries print unsigned and in full, not as -1.
  record.async_hooks.native_resources = {3, UINT64_MAX, 5};
  record.values = {{"process_object", 41, 900}};
  std::ostringstream text;
  PrintEnvSnapshotRecord(text, record);
  EXPECT_NE(text.str().find("{ 3, 18446744073709551615, 5, }"), std::string::npos);
  EXPECT_NE(text.str().find("{ \"process_object\", 41, 900 }"), std::string::npos);
}

TEST_F(MemoryGraphTest, LiveObjectLinesAreNumbered) {
  engine::HandleScope scope(isolate());
  auto* resource = new TestResource(env());
  std::ostringstream text;
  // The caller owns the number and each call advances it, so three lines from 1 use #1 to #3 and
  // leave 4.
  uint64_t number = 1;
  for (int i = 0; i < 3; ++i) PrintLiveObjectLine(text, &number, *resource);
  EXPECT_EQ(number, 4u);
  // The first "#3 " is also the last hash sign in the text, so the third line ends the listing.
  EXPECT_EQ(text.str().find("#3 "), text.str().rfind("#"));
  EXPECT_NE(text.str().find("TestResource\n"), std::string::npos);
}

}  // namespace
}  // namespace fesk
