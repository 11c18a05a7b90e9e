// AsyncResourceWrap; see async_resource_wrap.h.
#include "core/async_resource_wrap.h"

#include "core/assert.h"
#include "core/async_hooks_emit.h"
#include "core/async_trace_events.h"
#include "core/binding_methods.h"
#include "core/environment.h"
#include "core/exception_guard.h"
#include "core/external_refs.h"
#include "core/script_call_scope.h"

namespace fesk {

namespace {

// Gives a native object its async ids and reports its life to trace events and script hooks.
// AsyncReset assigns the ids, captures the current async context and announces init; MakeCallback
// and MakeCallbackByKey both go through MakeCallbackOn, which puts the captured context back
// around the call into script. The destructor and EmitDestroy hand the id to the destroy queue. An
// id of -1 marks a resource without one, and the provider type has to be set before AsyncReset
// runs.
constexpr char kClassName[] = "AsyncResource";

// ClassTemplate and PushExternals both read this table, so an entry added here is installed on the
// prototype and listed as an external reference together.
const BindingMethod kMethods[] = {
    {"getAsyncId", AsyncResourceWrap::GetAsyncId},
    {"asyncReset", AsyncResourceWrap::JsAsyncReset},
    {"getProviderType", AsyncResourceWrap::GetProviderType},
};

}  // namespace

AsyncResourceWrap::AsyncResourceWrap(Environment* env, engine::Local<engine::Object> object,
                                     AsyncProviderType provider, double async_id,
                                     Teardown teardown)
    : BindingObject(env, object, teardown) {
  CHECK_NE(provider, PROVIDER_NONE);
  provider_type_ = provider;
  // The provider type has to be stored first, because AsyncReset checks it. Init hooks can run
  // script from inside this call, before any derived constructor body has run; `initialized_` is
  // set afterwards, so IsDoneInitializing still answers false to them.
  AsyncReset(object, async_id);
  initialized_ = true;
}

// Leaves the provider at PROVIDER_NONE and both ids at -1, so AsyncReset fails its first CHECK
// until set_provider_type has been called.
AsyncResourceWrap::AsyncResourceWrap(Environment* env, engine::Local<engine::Object> object,
                                     WithoutProvider)
    : BindingObject(env, object) {}

AsyncResourceWrap::~AsyncResourceWrap() {
  // The end event needs the id that the begin event carried, so it is emitted before `async_id_`
  // is cleared.
  TraceProviderEvent(AsyncTraceEventKind::kEnd, provider_type_, async_id_);
  QueueDestroyId(env(), async_id_);
  async_id_ = -1;
}

void AsyncResourceWrap::AsyncReset(engine::Local<engine::Object> resource, double async_id) {
  CHECK_NE(provider_type_, PROVIDER_NONE);
  // On a reset the old id is queued before the new one overwrites it. A first call finds -1 and
  // queues nothing.
  if (async_id_ != -1) EmitDestroy();

  AsyncHookState* hooks = env()->async_hooks();
  async_id_ = async_id == -1 ? hooks->NewAsyncId() : async_id;
  // A default trigger of 0 or more wins; a negative one means none is set. With execution id 5, a
  // default of 3 gives trigger 3, and a default of -1 gives 5.
  trigger_async_id_ =
      hooks->default_trigger_id() >= 0 ? hooks->default_trigger_id() : hooks->execution_id();

  engine::Isolate* isolate = env()->isolate();
  engine::HandleScope scope(isolate);
  // Nearly always the resource is the object itself, told without a handle.
  if (!HoldsObject(resource)) {
    // A separate resource is stored on the script object under the resource symbol, which keeps it
    // reachable from there until EmitDestroy replaces it.
    engine::Local<engine::Object> self = object();
    CHECK(!self.IsEmpty());
    self->Set(env()->context(), env()->isolate_data()->resource_symbol(), resource).Check();
  }
  // An undefined frame is kept as an empty handle, which context_frame() turns back into
  // undefined.
  engine::Local<engine::Value> frame = isolate->GetAsyncContext();
  if (frame->IsUndefined()) {
    context_frame_.Reset();
  } else {
    context_frame_.Reset(isolate, frame);
  }
  // TraceProviderEvent can return before its own range check when tracing is off, so this check
  // also covers the provider name lookup below.
  CHECK(provider_type_ >= 0 && provider_type_ < kAsyncProviderTypeCount);
  TraceProviderEvent(AsyncTraceEventKind::kBegin, provider_type_, async_id_,
                     hooks->execution_id(), trigger_async_id_);
  // Every request comes through here: the provider's name is looked up only
  // when an init hook will see it.
  if (hooks->counter(AsyncHookState::kInit) != 0) {
    EmitAsyncInit(env(), resource, env()->isolate_data()->async_provider_name(provider_type_),
                  async_id_, trigger_async_id_);
  }
}

void AsyncResourceWrap::EmitDestroy() {
  QueueDestroyId(env(), async_id_);
  async_id_ = -1;
  // Once the script object is gone there is no property to update, but the id has already been
  // queued.
  if (!has_object()) return;
  engine::HandleScope scope(env()->isolate());
  // Pointing the resource symbol back at the object itself drops its reference to a separate
  // resource. A failed store is ignored.
  engine::Local<engine::Object> self = object();
  (void)self->Set(env()->context(), env()->isolate_data()->resource_symbol(), self);
}

void AsyncResourceWrap::QueueDestroyId(Environment* env, double async_id) {
  QueueDestroyAsyncId(env, async_id);
}

engine::Local<engine::Value> AsyncResourceWrap::context_frame() const {
  engine::Isolate* isolate = env()->isolate();
  if (context_frame_.IsEmpty()) return engine::Undefined(isolate);
  return context_frame_.Get(isolate);
}

engine::MaybeLocal<engine::Value> AsyncResourceWrap::MakeCallback(
    engine::Local<engine::Function> callback, int argc, engine::Local<engine::Value> argv[]) {
  return MakeCallbackOn(object(), callback, argc, argv);
}

engine::MaybeLocal<engine::Value> AsyncResourceWrap::MakeCallbackOn(
    engine::Local<engine::Object> self, engine::Local<engine::Value> receiver,
    engine::Local<engine::Function> callback, int argc, engine::Local<engine::Value> argv[]) {
  TraceProviderEvent(AsyncTraceEventKind::kCallbackBegin, provider_type_, async_id_);
  // Script may reset or destroy this resource during the call, so the end event uses these copies
  // and no member is read after CallIntoScript returns.
  AsyncProviderType provider = provider_type_;
  double async_id = async_id_;
  AsyncContextFrameScope frame(env()->isolate(), context_frame());
  engine::MaybeLocal<engine::Value> result =
      CallIntoScript(env(), self, receiver, callback, argc, argv,
                     AsyncContext{async_id, trigger_async_id_});
  TraceProviderEvent(AsyncTraceEventKind::kCallbackEnd, provider, async_id);
  return result;
}

engine::MaybeLocal<engine::Value> AsyncResourceWrap::MakeCallbackByKey(
    engine::Local<engine::Name> key, int argc, engine::Local<engine::Value> argv[]) {
  engine::Local<engine::Object> self = object();
  engine::Local<engine::Value> value;
  // A getter may throw here. The empty result then means an exception, while undefined means that
  // no function was found.
  if (!self->Get(env()->context(), key).ToLocal(&value)) return {};
  if (!value->IsFunction()) return engine::Undefined(env()->isolate());
  return MakeCallbackOn(self, value.As<engine::Function>(), argc, argv);
}

// Walks the owner symbol from object to object and returns the last one reached: with A owned by B
// and B by C, the result is C. A missing owner, a non-object or a failed read ends the walk, so an
// object without an owner returns itself.
engine::Local<engine::Object> AsyncResourceWrap::GetOwner() {
  engine::EscapableHandleScope scope(env()->isolate());
  engine::Local<engine::Object> current = object();
  CHECK(!current.IsEmpty());
  ExceptionGuard guard(env(), ExceptionGuard::kNormal);
  engine::Local<engine::Symbol> owner_key = env()->isolate_data()->owner_symbol();
  while (true) {
    engine::Local<engine::Value> owner;
    if (!current->Get(env()->context(), owner_key).ToLocal(&owner) || !owner->IsObject()) break;
    current = owner.As<engine::Object>();
  }
  // Only the final handle leaves the scope; those of the intermediate owners are released with it.
  return scope.Escape(current);
}

std::string AsyncResourceWrap::DiagnosticName() const {
  // The cast makes id 7 print as "7"; std::to_string on the double would give "7.000000".
  return std::string(MemoryInfoName()) + " (" + std::to_string(env()->thread_id()) + ":" +
         std::to_string(static_cast<int64_t>(async_id_)) + ")";
}

engine::Local<engine::FunctionTemplate> AsyncResourceWrap::ClassTemplate(Environment* env) {
  static constexpr BindingClass kClass = {kClassName, BindingObject::ClassTemplate, nullptr,
                                          kMethods,   {},                           0,
                                          nullptr,    EnvTemplateId::async_resource_wrap_template};
  return KeptClassTemplate(env, kClass);
}

void AsyncResourceWrap::PushExternals(ExternalRefRegistry* registry) {
  registry->PushAll(kMethods);
}

void AsyncResourceWrap::GetAsyncId(const engine::FunctionCallbackInfo<engine::Value>& info) {
  auto* wrap = Unwrap<AsyncResourceWrap>(info.Holder());
  // A script object can outlive its native half, whose destructor clears the internal field; the
  // answer is then -1, the same as for a resource without an id.
  info.GetReturnValue().Set(wrap != nullptr ? wrap->get_async_id() : -1.0);
}

void AsyncResourceWrap::JsAsyncReset(const engine::FunctionCallbackInfo<engine::Value>& info) {
  CHECK_ARG(info, 0, IsObject);
  auto* wrap = Unwrap<AsyncResourceWrap>(info.Holder());
  if (wrap == nullptr) return;
  // A missing or non-numeric second argument becomes -1, which makes AsyncReset draw a new id.
  double async_id = info[1]->IsNumber() ? info[1].As<engine::Number>()->Value() : -1;
  wrap->AsyncReset(info[0].As<engine::Object>(), async_id);
}

void AsyncResourceWrap::GetProviderType(const engine::FunctionCallbackInfo<engine::Value>& info) {
  auto* wrap = Unwrap<AsyncResourceWrap>(info.Holder());
  info.GetReturnValue().Set(static_cast<int32_t>(wrap != nullptr ? wrap->provider_type() : 0));
}

}  // namespace fesk
