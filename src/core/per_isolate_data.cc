// PerIsolateData: construction and the per-isolate values.
//
// The values are made in slot order (private keys, symbols, strings,
// provider names), each from a one-byte text made into an internalised
// engine string of exactly its length. There is no restore road: fesk's
// engine has no start-up heap snapshot, so isolates always make them fresh.
#include "core/per_isolate_data.h"

#include <cstring>

#include "core/assert.h"
#include "core/options.h"

namespace fesk {

namespace {

enum PrivateSlot {
#define V(accessor, text) kSlot_##accessor,
  FESK_PER_ISOLATE_PRIVATE_SYMBOLS(V)
#undef V
};
enum SymbolSlot {
#define V(accessor, text) kSlot_##accessor,
  FESK_PER_ISOLATE_SYMBOLS(V)
#undef V
};
enum StringSlot {
#define V(accessor, text) kSlot_##accessor,
  FESK_PER_ISOLATE_STRINGS(V)
#undef V
  kStringSlotCount
};
static_assert(kStringSlotCount == PerIsolateData::kStringCount, "275 strings");

// The slots other code names by number (counted from 0 over the whole block).
static_assert(20 + kSlot_async_ids_stack_string == 25, "slot 25");
static_assert(20 + kSlot_code_string == 40, "slot 40");
static_assert(20 + kSlot_dest_string == 57, "slot 57");
static_assert(20 + kSlot_destroyed_string == 58, "slot 58");
static_assert(20 + kSlot_errno_string == 85, "slot 85");
static_assert(20 + kSlot_length_string == 154, "slot 154");
static_assert(20 + kSlot_message_string == 161, "slot 161");
static_assert(20 + kSlot_path_string == 203, "slot 203");
static_assert(20 + kSlot_intrinsics_string == 214, "slot 214");
static_assert(20 + kSlot_stack_string == 248, "slot 248");
static_assert(20 + kSlot_syscall_string == 259, "slot 259");

const char* const kPrivateSymbolTexts[] = {
#define V(accessor, text) text,
    FESK_PER_ISOLATE_PRIVATE_SYMBOLS(V)
#undef V
};
const char* const kSymbolTexts[] = {
#define V(accessor, text) text,
    FESK_PER_ISOLATE_SYMBOLS(V)
#undef V
};
const char* const kStringTexts[] = {
#define V(accessor, text) text,
    FESK_PER_ISOLATE_STRINGS(V)
#undef V
};
static_assert(sizeof(kPrivateSymbolTexts) / sizeof(char*) == PerIsolateData::kPrivateSymbolCount,
              "8 private keys");
static_assert(sizeof(kSymbolTexts) / sizeof(char*) == PerIsolateData::kSymbolCount, "12 symbols");

engine::Local<engine::String> OneByteName(engine::Isolate* isolate, const char* text) {
  return engine::String::NewFromOneByte(isolate, reinterpret_cast<const uint8_t*>(text),
                                        engine::NewStringType::kInternalized,
                                        static_cast<int>(strlen(text)))
      .ToLocalChecked();
}

}  // namespace

PerIsolateData::PerIsolateData(engine::Isolate* isolate, uv_loop_t* loop, TaskPlatform* platform,
                               BufferAllocator* allocator)
    : isolate_(isolate), event_loop_(loop), allocator_(allocator), platform_(platform) {
  // The new record shares the process-wide EnvironmentOptions; each
  // environment takes its own copy of that.
  {
    std::lock_guard<std::mutex> lock(OptionsMutex());
    options_ = std::make_shared<PerIsolateOptions>(*ProcessOptions()->isolateOptions);
  }
  CreateEternals();
}

PerIsolateData::~PerIsolateData() = default;

void PerIsolateData::set_worker_context(ChildThread* worker) {
  CHECK_NULL(worker_context_);
  worker_context_ = worker;
}

void PerIsolateData::CreateEternals() {
  engine::HandleScope scope(isolate_);
  for (int i = 0; i < kPrivateSymbolCount; ++i) {
    private_symbols_[i].Set(isolate_,
                            engine::Private::New(isolate_, OneByteName(isolate_, kPrivateSymbolTexts[i])));
  }
  for (int i = 0; i < kSymbolCount; ++i) {
    symbols_[i].Set(isolate_, engine::Symbol::New(isolate_, OneByteName(isolate_, kSymbolTexts[i])));
  }
  for (int i = 0; i < kStringCount; ++i) {
    strings_[i].Set(isolate_, OneByteName(isolate_, kStringTexts[i]));
  }
  for (int i = 0; i < kAsyncProviderTypeCount; ++i) {
    provider_names_[i].Set(isolate_, OneByteName(isolate_, AsyncProviderName(i)));
  }
}

#define V(accessor, text)                                                  \
  engine::Local<engine::Private> PerIsolateData::accessor() const {        \
    return private_symbols_[kSlot_##accessor].Get(isolate_);               \
  }
FESK_PER_ISOLATE_PRIVATE_SYMBOLS(V)
#undef V
#define V(accessor, text)                                                  \
  engine::Local<engine::Symbol> PerIsolateData::accessor() const {         \
    return symbols_[kSlot_##accessor].Get(isolate_);                       \
  }
FESK_PER_ISOLATE_SYMBOLS(V)
#undef V
#define V(accessor, text)                                                  \
  engine::Local<engine::String> PerIsolateData::accessor() const {         \
    return strings_[kSlot_##accessor].Get(isolate_);                       \
  }
FESK_PER_ISOLATE_STRINGS(V)
#undef V

engine::Local<engine::String> PerIsolateData::async_provider_name(int32_t type) const {
  CHECK(type >= 0 && type < kAsyncProviderTypeCount);
  return provider_names_[type].Get(isolate_);
}

engine::Local<engine::Symbol> PerIsolateData::symbol_at(int index) const {
  CHECK(index >= 0 && index < kSymbolCount);
  return symbols_[index].Get(isolate_);
}

// The private keys are left out of the description. The allocator is not
// ours to measure and counts as a small fixed record.
void PerIsolateData::MemoryInfo(MemoryGraph* graph) const {
#define V(accessor, text) graph->TrackHandle(#accessor, symbols_[kSlot_##accessor]);
  FESK_PER_ISOLATE_SYMBOLS(V)
#undef V
#define V(accessor, text) graph->TrackHandle(#accessor, strings_[kSlot_##accessor]);
  FESK_PER_ISOLATE_STRINGS(V)
#undef V
  graph->TrackHandleArray("async_provider_names", provider_names_, nullptr, false);
  constexpr size_t kAllocatorRecordSize = 24;
  if (allocator_ != nullptr) graph->AddVertex("allocator", kAllocatorRecordSize, "allocator");
  graph->AddVertex("platform", sizeof(platform_), "platform");
}

}  // namespace fesk
