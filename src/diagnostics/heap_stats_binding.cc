// The heap-statistics binding: the engine's heap, heap-space and code
// statistics read into three Float64Arrays that the binding makes once per
// environment, so that a statistics call builds no script object.
//
//   heapStatsBuffer        Float64Array(14), filled by updateHeapStats()
//   heapSpaceStatsBuffer   Float64Array(4), filled by updateHeapSpaceStats(i)
//   heapCodeStatsBuffer    Float64Array(4), filled by updateHeapCodeStats()
//   heapSpaceNames         the engine's space names, by index
//   getCodeCacheVersionTag()  the code caches' version, an unsigned 32-bit
//                          number (the engine layer's cache build id)
//   setEngineFlags(text)   engine flags, as on the command line; they hold
//                          for the isolates made after the call (workers)
//   HEAP_STAT_*, HEAP_SPACE_STAT_*, HEAP_CODE_STAT_*  the indexes
//
// The engine layer says where each number comes from (engine/src/heap.cc):
// executable size, detached contexts and every code size are 0, malloced
// memory is the process's, and the two spaces are "nursery" and "tenured".
// A space index past the last fills four zeros.
#include "core/assert.h"
#include "core/binding.h"
#include "core/binding_methods.h"
#include "core/binding_object.h"
#include "core/environment.h"
#include "core/script_shared_array.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

constexpr char kBindingDataKey[] = "heap_stats";

// The order of the arrays' fields; the binding publishes each index.
#define HEAP_STAT_FIELDS(V)                                            \
  V(HEAP_STAT_TOTAL_SIZE, total_heap_size)                             \
  V(HEAP_STAT_TOTAL_SIZE_EXECUTABLE, total_heap_size_executable)       \
  V(HEAP_STAT_TOTAL_PHYSICAL, total_physical_size)                     \
  V(HEAP_STAT_TOTAL_AVAILABLE, total_available_size)                   \
  V(HEAP_STAT_USED_SIZE, used_heap_size)                               \
  V(HEAP_STAT_SIZE_LIMIT, heap_size_limit)                             \
  V(HEAP_STAT_MALLOCED, malloced_memory)                               \
  V(HEAP_STAT_PEAK_MALLOCED, peak_malloced_memory)                     \
  V(HEAP_STAT_ZAP_GARBAGE, does_zap_garbage)                           \
  V(HEAP_STAT_NATIVE_CONTEXTS, number_of_native_contexts)              \
  V(HEAP_STAT_DETACHED_CONTEXTS, number_of_detached_contexts)          \
  V(HEAP_STAT_GLOBAL_HANDLES_TOTAL, total_global_handles_size)         \
  V(HEAP_STAT_GLOBAL_HANDLES_USED, used_global_handles_size)           \
  V(HEAP_STAT_EXTERNAL_MEMORY, external_memory)

#define HEAP_SPACE_STAT_FIELDS(V)                  \
  V(HEAP_SPACE_STAT_SIZE, space_size)              \
  V(HEAP_SPACE_STAT_USED, space_used_size)         \
  V(HEAP_SPACE_STAT_AVAILABLE, space_available_size) \
  V(HEAP_SPACE_STAT_PHYSICAL, physical_space_size)

#define HEAP_CODE_STAT_FIELDS(V)                                      \
  V(HEAP_CODE_STAT_CODE_AND_METADATA, code_and_metadata_size)         \
  V(HEAP_CODE_STAT_BYTECODE_AND_METADATA, bytecode_and_metadata_size) \
  V(HEAP_CODE_STAT_EXTERNAL_SOURCE, external_script_source_size)      \
  V(HEAP_CODE_STAT_PROFILER_METADATA, cpu_profiler_metadata_size)

#define V(name, accessor) name,
enum HeapStatField { HEAP_STAT_FIELDS(V) kHeapStatCount };
enum HeapSpaceStatField { HEAP_SPACE_STAT_FIELDS(V) kHeapSpaceStatCount };
enum HeapCodeStatField { HEAP_CODE_STAT_FIELDS(V) kHeapCodeStatCount };
#undef V

class HeapStatsData final : public BindingObject {
 public:
  HeapStatsData(Environment* env, engine::Local<engine::Object> holder)
      : BindingObject(env, holder),
        heap_stats_(env->isolate(), kHeapStatCount),
        space_stats_(env->isolate(), kHeapSpaceStatCount),
        code_stats_(env->isolate(), kHeapCodeStatCount) {}

  static HeapStatsData* Get(Environment* env) {
    return static_cast<HeapStatsData*>(env->bindings().GetData(kBindingDataKey));
  }

  SharedFloat64Array& heap_stats() { return heap_stats_; }
  SharedFloat64Array& space_stats() { return space_stats_; }
  SharedFloat64Array& code_stats() { return code_stats_; }

  void MemoryInfo(MemoryGraph* graph) const override {
    graph->TrackSharedArray("heap_stats", heap_stats_);
    graph->TrackSharedArray("space_stats", space_stats_);
    graph->TrackSharedArray("code_stats", code_stats_);
  }
  const char* MemoryInfoName() const override { return "HeapStatsData"; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  SharedFloat64Array heap_stats_;
  SharedFloat64Array space_stats_;
  SharedFloat64Array code_stats_;
};

// The data of the caller's environment; null (and an error thrown) in an
// environment that never loaded the binding, which only a program that
// carried a function over to another context can reach.
HeapStatsData* CallerData(const Info& info) {
  HeapStatsData* data = HeapStatsData::Get(GetCallerEnvironment(info));
  if (data == nullptr) ThrowInvalidState(info.GetIsolate(), "heap statistics are not set up here");
  return data;
}

void UpdateHeapStats(const Info& info) {
  HeapStatsData* data = CallerData(info);
  if (data == nullptr) return;
  engine::HeapStatistics stats;
  info.GetIsolate()->GetHeapStatistics(&stats);
  SharedFloat64Array& out = data->heap_stats();
#define V(name, accessor) out[name] = static_cast<double>(stats.accessor());
  HEAP_STAT_FIELDS(V)
#undef V
}

void UpdateHeapSpaceStats(const Info& info) {
  CHECK_ARG(info, 0, IsUint32);
  HeapStatsData* data = CallerData(info);
  if (data == nullptr) return;
  engine::HeapSpaceStatistics stats;
  // A space the engine does not have leaves the record all zeros.
  (void)info.GetIsolate()->GetHeapSpaceStatistics(&stats, info[0].As<engine::Uint32>()->Value());
  SharedFloat64Array& out = data->space_stats();
#define V(name, accessor) out[name] = static_cast<double>(stats.accessor());
  HEAP_SPACE_STAT_FIELDS(V)
#undef V
}

void UpdateHeapCodeStats(const Info& info) {
  HeapStatsData* data = CallerData(info);
  if (data == nullptr) return;
  engine::HeapCodeStatistics stats;
  (void)info.GetIsolate()->GetHeapCodeAndMetadataStatistics(&stats);
  SharedFloat64Array& out = data->code_stats();
#define V(name, accessor) out[name] = static_cast<double>(stats.accessor());
  HEAP_CODE_STAT_FIELDS(V)
#undef V
}

void GetCodeCacheVersionTag(const Info& info) {
  info.GetReturnValue().Set(
      engine::Integer::NewFromUnsigned(info.GetIsolate(), engine::ScriptCompiler::CachedDataVersionTag()));
}

void SetEngineFlags(const Info& info) {
  CHECK_ARG(info, 0, IsString);
  engine::String::Utf8Value text(info.GetIsolate(), info[0]);
  // Flags the engine layer does not know change nothing, as on the command
  // line's engine-flag list.
  (void)engine::Engine::SetFlagsFromString(*text, text.length());
}

engine::Local<engine::String> Key(engine::Isolate* isolate, const char* text) {
  return engine::String::NewFromUtf8(isolate, text, engine::NewStringType::kInternalized)
      .ToLocalChecked();
}

void InstallData(Environment* env, engine::Local<engine::Object> target) {
  engine::Isolate* isolate = env->isolate();
  engine::Local<engine::Context> context = env->context();
  CHECK_NULL(HeapStatsData::Get(env));
  engine::Local<engine::Object> holder =
      env->binding_data_template()->InstanceTemplate()->NewInstance(context).ToLocalChecked();
  auto* data = new HeapStatsData(env, holder);
  data->MakeWeak();
  env->bindings().SetData(kBindingDataKey, data);
  CHECK(target->Set(context, Key(isolate, "heapStatsBuffer"), data->heap_stats().GetView())
            .FromMaybe(false));
  CHECK(target->Set(context, Key(isolate, "heapCodeStatsBuffer"), data->code_stats().GetView())
            .FromMaybe(false));
  CHECK(target->Set(context, Key(isolate, "heapSpaceStatsBuffer"), data->space_stats().GetView())
            .FromMaybe(false));
}

void InstallSpaceNames(Environment* env, engine::Local<engine::Object> target) {
  engine::Isolate* isolate = env->isolate();
  engine::Local<engine::Context> context = env->context();
  const size_t count = isolate->NumberOfHeapSpaces();
  engine::Local<engine::Array> names = engine::Array::New(isolate, static_cast<int>(count));
  for (size_t i = 0; i < count; ++i) {
    engine::HeapSpaceStatistics stats;
    CHECK(isolate->GetHeapSpaceStatistics(&stats, i));
    CHECK(names->Set(context, static_cast<uint32_t>(i), Key(isolate, stats.space_name()))
              .FromMaybe(false));
  }
  CHECK(target->Set(context, Key(isolate, "heapSpaceNames"), names).FromMaybe(false));
}

#define V(name, accessor) BindingValue(#name, name),
const BindingMember kMembers[] = {
    BindingInstall(InstallData),
    {"getCodeCacheVersionTag", GetCodeCacheVersionTag, true},
    {"updateHeapStats", UpdateHeapStats},
    {"updateHeapCodeStats", UpdateHeapCodeStats},
    BindingInstall(InstallSpaceNames),
    {"updateHeapSpaceStats", UpdateHeapSpaceStats},
    HEAP_STAT_FIELDS(V)
    HEAP_CODE_STAT_FIELDS(V)
    HEAP_SPACE_STAT_FIELDS(V)
    {"setEngineFlags", SetEngineFlags},
};
#undef V

}  // namespace

FESK_BINDING(heap_stats, kMembers);

}  // namespace fesk
