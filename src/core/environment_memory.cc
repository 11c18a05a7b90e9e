// The environment's memory: its description for heap snapshots, the graph of
// its native objects, and the listing and leak check of the binding objects
// still alive when its loop has ended.
//
// The async-hook state, the immediate counters and the tick information are
// embedded in the Environment but are vertices of their own, so the
// environment's own size leaves them out; templates are not described.
//
// The engine layer has no heap profiler to register BuildEmbedderGraph
// with: the heap-snapshot writer calls it for every environment it covers.
//
// The live-object listing writes its first header to standard error and its
// second header with the object lines to standard output; the built-in and
// binding lists go to standard error.
#include <cstdio>
#include <iostream>
#include <memory>

#include "core/assert.h"
#include "core/binding_object.h"
#include "core/env_snapshot_record.h"
#include "core/environment.h"
#include "core/options.h"
#include "core/request_wrap.h"

namespace fesk {

namespace {

constexpr char kLiveObjectsHeader[] = "Native objects alive at the end of the event loop:\n";
constexpr char kLiveObjectsListHeader[] = "Live native objects (number, address, type):\n";
constexpr char kBuiltinsWithoutCacheHeader[] = "Built-ins compiled without a code cache:\n";
constexpr char kBuiltinsWithCacheHeader[] = "Built-ins compiled with a code cache:\n";
constexpr char kLoadedBindingsHeader[] = "Loaded internal bindings:\n";
constexpr char kLeakMessage[] =
    "Error: a native object of type %s is still alive after the event loop ended, and it may "
    "not outlive its environment (reported because --check-native-objects is on)\n";

}  // namespace

size_t Environment::SelfSize() const {
  return sizeof(*this) - sizeof(async_hooks_) - sizeof(immediate_info_) - sizeof(tick_info_);
}

void Environment::MemoryInfo(MemoryGraph* graph) const {
  graph->TrackField("isolate_data", isolate_data_);
  graph->TrackStringSet("builtins_with_cache", bindings_.builtins_with_cache());
  graph->TrackStringSet("builtins_without_cache", bindings_.builtins_without_cache());
  if (!destroy_async_id_list_.empty()) {
    graph->AddVertex("destroy_async_id_list",
                     sizeof(destroy_async_id_list_) +
                         destroy_async_id_list_.size() * sizeof(destroy_async_id_list_[0]),
                     "destroy_async_id_list");
  }
  graph->TrackStringList("exec_argv", exec_argv_);
  graph->TrackSharedArray("should_abort_on_uncaught_toggle", abort_toggle_);
  graph->TrackSharedArray("stream_state", stream_state_);
  graph->TrackSharedArray("loop_time", loop_time_);
  if (!cleanup_hooks_.empty()) {
    graph->AddVertex("cleanup_hooks", cleanup_hooks_.size() * sizeof(CleanupHookSet::Entry),
                     "cleanup_hooks");
  }
  graph->TrackField("async_hooks", &async_hooks_);
  graph->TrackField("immediate_info", &immediate_info_);
  graph->TrackField("tick_info", &tick_info_);
#define V(accessor, type) \
  graph->TrackHandle(#accessor, values_[static_cast<int>(EnvValueId::accessor)]);
  FESK_ENV_VALUES(V)
#undef V
}

std::vector<BindingObject*> Environment::LiveBindingObjects() const {
  std::vector<BindingObject*> objects;
  cleanup_hooks_.ForEach([&objects](const CleanupHookSet::Entry& hook) {
    if (hook.fn == BindingObject::CleanupHook && hook.arg != nullptr) {
      objects.push_back(static_cast<BindingObject*>(hook.arg));
    }
  });
  // Requests have no hooks; the request list has them all.
  for (ListLink* link = resources_.request_wraps()->next(); link != resources_.request_wraps();
       link = link->next()) {
    objects.push_back(RequestListEntry::FromListLink(link)->OwnerWrap());
  }
  return objects;
}

void Environment::BuildEmbedderGraph(engine::Isolate* isolate, NativeGraph* graph, void* data) {
  auto* env = static_cast<Environment*>(data);
  MemoryGraph tracker(isolate, graph);
  tracker.TrackRoot(env);
  // An object still being constructed cannot describe itself yet.
  for (BindingObject* object : env->LiveBindingObjects()) {
    if (object->IsDoneInitializing()) tracker.TrackRoot(object);
  }
}

void Environment::PrintLiveBindingObjects() {
  if (!diagnostics_.debug_categories.enabled(DebugCategoryId::SNAPSHOT)) return;
  fputs(kLiveObjectsHeader, stderr);
  fflush(stderr);
  std::cout << kLiveObjectsListHeader;
  uint64_t number = 0;
  for (BindingObject* object : LiveBindingObjects()) {
    PrintLiveObjectLine(std::cout, &number, *object);
  }
  std::cout.flush();

  fputs(kBuiltinsWithoutCacheHeader, stderr);
  for (const std::string& id : bindings_.builtins_without_cache()) {
    fprintf(stderr, "  %s\n", id.c_str());
  }
  fputs(kBuiltinsWithCacheHeader, stderr);
  for (const std::string& id : bindings_.builtins_with_cache()) {
    fprintf(stderr, "  %s\n", id.c_str());
  }
  fputs(kLoadedBindingsHeader, stderr);
  for (const BindingModule* module : bindings_.loaded_internal()) {
    fprintf(stderr, "  %s (%s)\n", module->moduleName,
            module->fileName != nullptr ? module->fileName : "");
  }
  fflush(stderr);
}

void Environment::VerifyNoLeakedBindingObjects() {
  std::shared_ptr<EnvironmentOptions> options = options_;
  if (!options->verifyBindingObjects) return;
  for (BindingObject* object : LiveBindingObjects()) {
    if (object->MayOutliveEnvironment()) continue;
    fprintf(stderr, kLeakMessage, object->MemoryInfoName());
    fflush(stderr);
    AbortWithBacktrace();
  }
}

}  // namespace fesk
