// The environment's heap graph: the vertices and edges of the environment,
// its per-isolate data, async-hook state, counters and binding objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/binding_object.h"
#include "core/environment.h"
#include "env_test.h"
#include "recording_graph.h"
#include "test_wraps.h"

namespace fesk {
namespace {

// A binding object whose construction has not finished.
class UnfinishedObject final : public BindingObject {
 public:
  explicit UnfinishedObject(Environment* env)
      : BindingObject(env, NewWrapObject(env, BindingObject::ClassTemplate(env))) {}
  // Stays false for the object's whole life, so the environment's graph has to pass it over even
  // though it is registered as a binding object.
  bool IsDoneInitializing() const override { return false; }
  void MemoryInfo(MemoryGraph*) const override {}
  const char* MemoryInfoName() const override { return "UnfinishedObject"; }
  size_t SelfSize() const override { return sizeof(*this); }
};

// Returns the names in the order the edges were added, duplicates included. The comparisons with
// whole lists below depend on that order.
std::vector<std::string> EdgeNames(const RecordingGraph& graph, NativeGraph::Vertex* from) {
  std::vector<std::string> names;
  for (const RecordingGraph::Edge* edge : graph.EdgesFrom(from)) names.push_back(edge->name);
  return names;
}

// Looks at native vertices only; wrappers are recorded elsewhere and never counted. The comparison
// yields 0 or 1, which is added to the count.
size_t CountNamed(const RecordingGraph& graph, const std::string& name) {
  size_t count = 0;
  for (const auto& vertex : graph.vertices) count += vertex->Name() == name;
  return count;
}

using MemoryInfoTest = EnvTest;

TEST_F(MemoryInfoTest, EnvironmentGraphHasItsMembersAndFinishedBindingObjects) {
  engine::HandleScope scope(isolate());
  auto* strong = new TestResource(env());
  auto* weak = new TestResource(env());
  weak->MakeWeak();
  // Without a script reference the weak object could be collected, and the count of two further
  // down would not hold.
  SetGlobal("keep", weak->object());
  new UnfinishedObject(env());
  // Three known ids give the list a size that can be worked out below.
  env()->destroy_async_id_list()->assign({5, 6, 7});
  env()->bindings().builtins_with_cache().insert("internal/a");

  RecordingGraph graph;
  Environment::BuildEmbedderGraph(isolate(), &graph, env());

  NativeGraph::Vertex* root = graph.Find("Environment");
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(root->IsRoot());
  // These three members have vertices of their own, so their bytes are taken off here; otherwise
  // the graph's total would count them twice.
  EXPECT_EQ(root->SizeInBytes(), sizeof(Environment) - sizeof(AsyncHookState) -
                                     sizeof(ImmediateCounters) - sizeof(TickInfo));

  // Members in order, then the persistent values that are set, by name; the
  // runtime-option arguments are empty and left out.
  std::vector<std::string> names = EdgeNames(graph, root);
  const std::vector<std::string> members = {
      "isolate_data",   "builtins_with_cache", "builtins_without_cache",
      "destroy_async_id_list", "should_abort_on_uncaught_toggle", "stream_state",
      "loop_time",      "cleanup_hooks",       "async_hooks",
      "immediate_info", "tick_info"};
  // Guards the iterator arithmetic that follows, which needs at least eleven names. Being strict,
  // it also demands at least one persistent value after the members.
  ASSERT_GT(names.size(), members.size());
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + members.size()), members);
  // Whatever follows the eleven members is a persistent value. One that is set must appear by
  // name, and one that is not set must have no edge at all.
  std::vector<std::string> values(names.begin() + members.size(), names.end());
  EXPECT_NE(std::find(values.begin(), values.end(), "process_object"), values.end());
  EXPECT_EQ(std::find(values.begin(), values.end(), "reserved_value_8"), values.end());

  // The vector object itself plus its three elements: with 8-byte doubles, 24 bytes on top of the
  // vector.
  EXPECT_EQ(graph.Child(root, "destroy_async_id_list")->SizeInBytes(),
            sizeof(std::vector<double>) + 3 * sizeof(double));
  // The size must be a whole number of 24-byte entries and at least 72 bytes. A lower bound lets
  // the number of registered hooks vary.
  size_t hooks = graph.Child(root, "cleanup_hooks")->SizeInBytes();
  EXPECT_EQ(hooks % 24, 0u);
  EXPECT_GE(hooks, 3 * 24u);
  // One name was inserted above, and each name in the set gets one edge.
  EXPECT_EQ(graph.EdgesFrom(graph.Child(root, "builtins_with_cache")).size(), 1u);

  // The binding objects that finished construction, each with its wrapper.
  EXPECT_EQ(CountNamed(graph, "TestResource"), 2u);
  EXPECT_EQ(CountNamed(graph, "UnfinishedObject"), 0u);
  // Only a strong object is a root. The weak one depends on its wrapper, so it must not be shown
  // as holding itself alive.
  size_t roots = 0;
  for (const auto& vertex : graph.vertices) {
    if (std::string(vertex->Name()) != "TestResource") continue;
    EXPECT_NE(graph.Child(vertex.get(), "wrapper"), nullptr);
    roots += vertex->IsRoot();
  }
  EXPECT_EQ(roots, 1u);  // the strong one
  (void)strong;

  // Per-isolate data: every symbol and string by name, no private key, the
  // provider names as one group, no allocator (none given), one fixed vertex.
  NativeGraph::Vertex* data = graph.Child(root, "isolate_data");
  ASSERT_NE(data, nullptr);
  EXPECT_STREQ(data->Name(), "PerIsolateData");
  EXPECT_EQ(data->SizeInBytes(), sizeof(PerIsolateData));
  std::vector<std::string> data_edges = EdgeNames(graph, data);
  // One edge for each symbol and string, plus two: the group of provider names and the platform. A
  // private key or an allocator would push the total over.
  EXPECT_EQ(data_edges.size(),
            static_cast<size_t>(PerIsolateData::kSymbolCount + PerIsolateData::kStringCount) + 2);
  EXPECT_NE(std::find(data_edges.begin(), data_edges.end(), "message_string"), data_edges.end());
  EXPECT_EQ(std::find(data_edges.begin(), data_edges.end(), "allocator"), data_edges.end());
  // The group hangs from the data by a single edge and has one edge of its own for each provider
  // type.
  EXPECT_EQ(graph.EdgesFrom(graph.Child(data, "async_provider_names")).size(),
            static_cast<size_t>(kAsyncProviderTypeCount));
  EXPECT_EQ(graph.Child(data, "platform")->SizeInBytes(), 8u);

  // Async-hook state: three arrays and the promise hooks' 32 bytes taken off.
  NativeGraph::Vertex* hooks_state = graph.Child(root, "async_hooks");
  EXPECT_EQ(EdgeNames(graph, hooks_state),
            (std::vector<std::string>{"id_stack", "counters", "id_fields", "promise_hooks"}));
  // What leaves the state's own size reappears on the promise hooks' vertex, so the two together
  // still make sizeof(AsyncHookState).
  EXPECT_EQ(hooks_state->SizeInBytes(), sizeof(AsyncHookState) - 32);
  EXPECT_EQ(graph.Child(hooks_state, "promise_hooks")->SizeInBytes(), 32u);

  // Each counter object holds a single array, so exactly one edge is expected.
  for (const char* counters : {"immediate_info", "tick_info"}) {
    NativeGraph::Vertex* vertex = graph.Child(root, counters);
    EXPECT_EQ(EdgeNames(graph, vertex), std::vector<std::string>{"fields"}) << counters;
  }
  EXPECT_STREQ(graph.Child(root, "tick_info")->Name(), "TickInfo");
}

TEST_F(MemoryInfoTest, RuntimeOptionArgumentsAreOneVertexWithTheNonEmptyOnes) {
  engine::Local<engine::Context> other_context = engine::Context::New(isolate());
  // The arguments are given at construction, so this test needs a second environment. It shares
  // the fixture's per-isolate data but has its own context, and the test must delete it.
  auto* other = new Environment(env()->isolate_data(), other_context, {"fesk"},
                                {"--a", "", "--bbb"}, 0);
  {
    engine::Context::Scope context_scope(other_context);
    RecordingGraph graph;
    Environment::BuildEmbedderGraph(isolate(), &graph, other);
    NativeGraph::Vertex* args = graph.Child(graph.Find("Environment"), "exec_argv");
    ASSERT_NE(args, nullptr);
    // Only the vector object is counted here; the characters belong to the vertices of the single
    // strings.
    EXPECT_EQ(args->SizeInBytes(), sizeof(std::vector<std::string>));
    std::vector<size_t> sizes;
    for (const RecordingGraph::Edge* edge : graph.EdgesFrom(args)) {
      sizes.push_back(edge->to->SizeInBytes());
    }
    // "--a" has 3 characters and "--bbb" has 5, in the order given; the empty string between them
    // gets no vertex.
    EXPECT_EQ(sizes, (std::vector<size_t>{3, 5}));
  }
  // Marked as stopping first, so calls through CallIntoScript come back empty during the cleanup.
  // Deletion comes last because both steps before it still use the environment.
  other->set_stopping(true);
  other->RunCleanup();
  other->RunAtExitCallbacks();
  delete other;
}

}  // namespace
}  // namespace fesk
