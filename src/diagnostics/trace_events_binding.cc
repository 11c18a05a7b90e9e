// The trace_events binding: groups of trace categories that a program
// switches on and off as a whole, the categories recorded now, the
// environment's trace-state function, and two functions for script's own
// trace events (isTraceCategoryEnabled, trace).
//
// A group's categories go to the default trace-file writer, made on the
// first activation when the process started without --trace-categories.
// Groups of several programs' objects count: a category enabled by two
// active groups stays on until both are deactivated.
//
// Easy to get wrong: the trace agent is process-wide and notifies the trace
// observers (which call script) on the thread that changes it, so only an
// environment that owns the process may change it; others get an error.
#include <set>
#include <string>

#include "core/binding.h"
#include "core/binding_methods.h"
#include "core/binding_object.h"
#include "core/environment.h"
#include "core/memory_graph.h"
#include "core/trace_arg_value.h"
#include "core/value_bytes.h"
#include "diagnostics/trace_agent.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

// A structured argument holding JSON text made by script.
class JsonTextValue final : public TraceStructuredValue {
 public:
  explicit JsonTextValue(std::string text) : text_(std::move(text)) {}
  void AppendJson(std::string* out) const override { *out += text_; }

 private:
  std::string text_;
};

[[nodiscard]] bool OwnsTracing(Environment* env) {
  if (env->owns_process_state()) return true;
  ThrowInvalidState(env->isolate(), "Tracing is changed only by the main thread");
  return false;
}

class TraceCategoryGroup final : public BindingObject {
 public:
  TraceCategoryGroup(Environment* env, engine::Local<engine::Object> object,
                     std::set<std::string> categories)
      : BindingObject(env, object), categories_(std::move(categories)) {
    MakeWeak();
  }

  // new TraceCategoryGroup(categories): the names, each once.
  static void New(const Info& info) {
    Environment* env = GetCallerEnvironment(info);
    CHECK_ARG(info, 0, IsArray);
    engine::Local<engine::Context> context = env->context();
    engine::Local<engine::Array> list = info[0].As<engine::Array>();
    std::set<std::string> categories;
    for (uint32_t i = 0; i < list->Length(); ++i) {
      engine::Local<engine::Value> element;
      engine::Local<engine::String> text;
      if (!list->Get(context, i).ToLocal(&element) || !element->ToString(context).ToLocal(&text)) {
        return;
      }
      categories.insert(Utf8Text(env->isolate(), text).ToString());
    }
    new TraceCategoryGroup(env, info.This(), std::move(categories));
  }

  static void Activate(const Info& info) {
    TraceCategoryGroup* self = Unwrap<TraceCategoryGroup>(info.This());
    if (self == nullptr || self->enabled_ || self->categories_.empty()) return;
    if (!OwnsTracing(self->env())) return;
    const int32_t id = EnsureDefaultTraceWriter();
    if (TraceAgent* agent = ProcessTraceAgent()) agent->Enable(id, self->categories_);
    self->enabled_ = true;
  }

  static void Deactivate(const Info& info) {
    TraceCategoryGroup* self = Unwrap<TraceCategoryGroup>(info.This());
    if (self == nullptr || !self->enabled_ || self->categories_.empty()) return;
    if (!OwnsTracing(self->env())) return;
    if (TraceAgent* agent = ProcessTraceAgent()) {
      agent->Disable(EnsureDefaultTraceWriter(), self->categories_);
    }
    self->enabled_ = false;
  }

  void MemoryInfo(MemoryGraph* graph) const override {
    graph->TrackStringSet("categories", categories_);
  }
  const char* MemoryInfoName() const override { return "TraceCategoryGroup"; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  bool enabled_ = false;
  const std::set<std::string> categories_;
};

// The categories recorded now, comma-separated, or undefined for none.
void ListEnabledCategories(const Info& info) {
  TraceAgent* agent = ProcessTraceAgent();
  if (agent == nullptr) return;
  const std::string text = agent->EnabledCategoriesText();
  if (text.empty()) return;
  engine::Local<engine::String> result;
  if (engine::String::NewFromUtf8(info.GetIsolate(), text.data(), engine::NewStringType::kNormal,
                                  static_cast<int>(text.size()))
          .ToLocal(&result)) {
    info.GetReturnValue().Set(result);
  }
}

// setTraceStateFunction(fn): fn(enabled) is called when tracing starts or
// stops, enabled saying whether the async-hook category records.
void SetTraceStateFunction(const Info& info) {
  Environment* env = GetCallerEnvironment(info);
  CHECK_ARG(info, 0, IsFunction);
  if (!OwnsTracing(env)) return;
  env->set_trace_category_state_function(info[0].As<engine::Function>());
}

const uint8_t* CategoryFlag(engine::Isolate* isolate, engine::Local<engine::Value> category) {
  TracingController* controller = CurrentTraceController();
  if (controller == nullptr) return nullptr;
  return controller->GetCategoryGroupEnabled(Utf8Text(isolate, category).out());
}

// isTraceCategoryEnabled(category)
void IsTraceCategoryEnabled(const Info& info) {
  CHECK_ARG(info, 0, IsString);
  const uint8_t* flag = CategoryFlag(info.GetIsolate(), info[0]);
  info.GetReturnValue().Set(flag != nullptr && TraceCategoryRecords(flag));
}

// trace(phase, category, name, id, data): an event of script's own; phase
// is a character code, id a number or undefined, data anything JSON.stringify
// takes (recorded as the "data" argument) or undefined.
void Trace(const Info& info) {
  CHECK_ARG(info, 0, IsInt32);
  CHECK_ARG(info, 1, IsString);
  CHECK_ARG(info, 2, IsString);
  CHECK_ARG_IF(info, 3, info[3]->IsUndefined() || info[3]->IsNumber(), "number");
  engine::Isolate* isolate = info.GetIsolate();
  const uint8_t* flag = CategoryFlag(isolate, info[1]);
  if (flag == nullptr || !TraceCategoryRecords(flag)) return;
  const int32_t phase = info[0].As<engine::Int32>()->Value();
  if (phase <= 0 || phase > 127) return;
  uint32_t flags = kTraceEventFlagCopy;
  uint64_t id = 0;
  if (info[3]->IsNumber()) {
    flags |= kTraceEventFlagHasId;
    id = static_cast<uint64_t>(static_cast<int64_t>(info[3].As<engine::Number>()->Value()));
  }
  std::unique_ptr<TraceStructuredValue> structured[2];
  const char* names[1] = {"data"};
  const uint8_t types[1] = {kTraceArgTypeStructured};
  uint64_t values[1] = {0};
  int32_t num_args = 0;
  if (!info[4]->IsUndefined()) {
    engine::Local<engine::String> json;
    if (!engine::JSON::Stringify(isolate->GetCurrentContext(), info[4]).ToLocal(&json)) return;
    structured[0] = std::make_unique<JsonTextValue>(Utf8Text(isolate, json).ToString());
    values[0] = reinterpret_cast<uintptr_t>(structured[0].get());
    num_args = 1;
  }
  Utf8Text name(isolate, info[2]);
  CurrentTraceController()->AddTraceEvent(static_cast<char>(phase), flag, name.out(), nullptr, id,
                                          0, num_args, names, types, values, structured, flags);
}

const BindingMember kGroupMethods[] = {
    {"activate", TraceCategoryGroup::Activate},
    {"deactivate", TraceCategoryGroup::Deactivate},
};
const BindingClass kGroupClass = {"TraceCategoryGroup", BindingObject::ClassTemplate,
                                  TraceCategoryGroup::New, kGroupMethods};

const BindingMember kMembers[] = {
    {"listEnabledCategories", ListEnabledCategories, true},
    {"setTraceStateFunction", SetTraceStateFunction},
    BindingClassMember(kGroupClass),
    {"isTraceCategoryEnabled", IsTraceCategoryEnabled, true},
    {"trace", Trace},
};

}  // namespace

FESK_BINDING(trace_events, kMembers);

}  // namespace fesk
