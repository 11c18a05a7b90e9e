// The heap-utilities binding's graph of native objects as script objects:
// labels, root flags, sizes, the value of an engine-value vertex, one vertex
// per engine object, numbered unnamed edges, and the wrapper link.
#include <gtest/gtest.h>

#include "core/binding_object.h"
#include "core/env_test.h"
#include "core/environment.h"

namespace fesk {
namespace {

// A root that holds one script object under two names and has two unnamed
// children.
class GraphProbe final : public BindingObject {
 public:
  GraphProbe(Environment* env, engine::Local<engine::Object> object,
             engine::Local<engine::Object> held)
      : BindingObject(env, object), held_(env->isolate(), held) {}

  void MemoryInfo(MemoryGraph* graph) const override {
    graph->TrackHandle("held", held_);
    graph->TrackHandle("held again", held_);
    graph->AddVertex("first child", 8, nullptr);
    graph->AddVertex("second child", 16, nullptr);
  }
  const char* MemoryInfoName() const override { return "GraphProbe"; }
  size_t SelfSize() const override { return 100; }
  bool IsGraphRoot() const override { return true; }

 private:
  engine::Global<engine::Object> held_;
};

class HeapUtilsBindingTest : public EnvTest {};

TEST_F(HeapUtilsBindingTest, GraphOfNativeObjects) {
  SetGlobal("heapUtils", LoadBinding("heap_utils"));
  engine::Local<engine::Object> probe_object =
      env()->binding_data_template()->InstanceTemplate()->NewInstance(context()).ToLocalChecked();
  engine::Local<engine::Object> held = RunChecked("globalThis.held = { kept: true }").As<engine::Object>();
  SetGlobal("probeObject", probe_object);
  new GraphProbe(env(), probe_object, held);  // the environment's cleanup deletes it

  RunChecked(R"JS(
    globalThis.graph = heapUtils.buildHeapGraph();
    globalThis.probe = graph.find((v) => v.label === 'Native GraphProbe');
  )JS");
  ASSERT_TRUE(RunChecked("probe !== undefined")->IsTrue());
  EXPECT_TRUE(RunChecked("probe.rootFlag === true && probe.byteSize === 100")->IsTrue());
  EXPECT_TRUE(RunChecked("Array.isArray(graph) && graph.every((v) => typeof v.label === 'string' && "
                         "typeof v.rootFlag === 'boolean' && typeof v.byteSize === 'number' && "
                         "Array.isArray(v.links))")->IsTrue());
  // Reached twice, one vertex, which carries the object.
  EXPECT_EQ(Number("graph.filter((v) => v.heapValue === held).length"), 1);
  EXPECT_EQ(Text("probe.links.filter((l) => l.target.heapValue === held).map((l) => l.label).join()"),
            "held,held again");
  // Unnamed edges are numbered per source, from 0.
  EXPECT_EQ(Text("probe.links.filter((l) => typeof l.label === 'number')"
                 ".map((l) => `${l.label}:${l.target.label}`).join()"),
            "0:Native first child,1:Native second child");
  // The script object that wraps it, both ways.
  EXPECT_TRUE(RunChecked("probe.wrapper.heapValue === probeObject && "
                         "probe.links.some((l) => l.label === 'wrapper' && l.target === probe.wrapper) && "
                         "probe.wrapper.links.some((l) => l.label === 'wrapped' && l.target === probe)")
                  ->IsTrue());
  EXPECT_TRUE(RunChecked("graph.filter((v) => 'heapValue' in v).every((v) => v.rootFlag === false)")
                  ->IsTrue());
}

}  // namespace
}  // namespace fesk
