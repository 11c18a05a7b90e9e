// LoopHandleWrap; see loop_handle_wrap.h.
#include "core/loop_handle_wrap.h"

#include "core/assert.h"
#include "core/binding_methods.h"
#include "core/core_bindings.h"
#include "core/external_refs.h"

namespace fesk {

namespace {
constexpr char kClassName[] = "LoopHandle";

// The wrapper of a script call's holder when it is alive, else null.
LoopHandleWrap* AliveHolder(const engine::FunctionCallbackInfo<engine::Value>& info) {
  auto* wrap = BindingObject::Unwrap<LoopHandleWrap>(info.Holder());
  return wrap != nullptr && wrap->IsAlive() ? wrap : nullptr;
}
}  // namespace

LoopHandleWrap::LoopHandleWrap(Environment* env, engine::Local<engine::Object> object,
                               uv_handle_t* handle, AsyncProviderType provider)
    : AsyncResourceWrap(env, object, provider),
      state_(kInitialized),
      link_(this),
      handle_(handle) {
  // OnUvClose is given only the uv handle and finds the wrapper through this pointer, so data must
  // stay untouched until the handle has closed.
  handle_->data = this;
  CHECK(env->bootstrapped());
  env->resources().handle_wraps()->PushBack(&link_);
}

LoopHandleWrap::~LoopHandleWrap() { link_.Unlink(); }

LoopHandleWrap* LoopHandleWrap::FromListLink(ListLink* link) {
  return static_cast<LoopHandleWrap*>(link->owner());
}

void LoopHandleWrap::Close(engine::Local<engine::Value> close_callback) {
  // Only the first call counts: a later one returns here and its callback is dropped. libuv does
  // not allow uv_close on a handle that is already closing.
  if (state_ != kInitialized) return;
  // libuv runs OnUvClose from the loop, never inside uv_close, so the state and the callback set
  // below are in place by then.
  uv_close(handle_, OnUvClose);
  state_ = kClosing;
  if (!close_callback.IsEmpty() && close_callback->IsFunction() && has_object()) {
    engine::HandleScope scope(env()->isolate());
    object()
        ->Set(env()->context(), env()->isolate_data()->handle_onclose_symbol(), close_callback)
        .Check();
  }
}

void LoopHandleWrap::OnUvClose(uv_handle_t* handle) {
  auto* wrap = static_cast<LoopHandleWrap*>(handle->data);
  CHECK_NOT_NULL(wrap);
  Environment* env = wrap->env();
  // Taken before Detach so that the wrapper outlives OnClose and the script callback.
  StrongRef keep(wrap);
  wrap->Detach();
  {
    engine::HandleScope scope(env->isolate());
    engine::Context::Scope context_scope(env->context());
    CHECK_EQ(wrap->state_, kClosing);
    wrap->state_ = kClosed;
    wrap->OnClose();
    wrap->link_.Unlink();
    if (wrap->has_object()) {
      engine::Local<engine::Object> self = wrap->object();
      engine::Local<engine::Symbol> key = env->isolate_data()->handle_onclose_symbol();
      engine::Local<engine::Value> callback;
      // A failed lookup counts as no callback; the close is complete either way.
      if (self->Has(env->context(), key).FromMaybe(false) &&
          self->Get(env->context(), key).ToLocal(&callback) && callback->IsFunction()) {
        (void)wrap->MakeCallback(callback.As<engine::Function>(), 0, nullptr);
      }
    }
  }
  // Releasing the last reference of the detached wrapper deletes it.
}

// A closed wrapper has no libuv callback to wait for and is deleted at once. Otherwise Close
// starts the closing, or returns at once when it is already under way, and the deletion is left to
// OnUvClose because libuv uses the handle until then.
void LoopHandleWrap::OnCollected() {
  if (state_ == kClosed) {
    delete this;
    return;
  }
  Close();
}

// An unreferenced or inactive handle does not keep the loop running. A referenced, active handle
// of an initialized wrapper gives false unless the base class says true.
bool LoopHandleWrap::MayOutliveEnvironment() const {
  return AsyncResourceWrap::MayOutliveEnvironment() || !IsDoneInitializing() ||
         state_ == kClosed || !uv_has_ref(handle_) || !uv_is_active(handle_);
}

void LoopHandleWrap::MarkInitialized() {
  env()->resources().handle_wraps()->PushBack(&link_);
  state_ = kInitialized;
}

// No uv_close happens here. Afterwards Close does nothing and OnCollected deletes the wrapper
// directly, until MarkInitialized links it again and makes it closable.
void LoopHandleWrap::MarkClosed() {
  link_.Unlink();
  state_ = kClosed;
}

namespace {

// ClassTemplate and RegisterLoopHandleExternals share this table, so a method added here is both
// installed and registered; its order is the order of the external references.
const BindingMethod kMethods[] = {
    {"close", LoopHandleWrap::JsClose},
    {"hasRef", LoopHandleWrap::JsHasRef, true},
    {"ref", LoopHandleWrap::JsRef},
    {"unref", LoopHandleWrap::JsUnref},
};

}  // namespace

engine::Local<engine::FunctionTemplate> LoopHandleWrap::ClassTemplate(Environment* env) {
  static constexpr BindingClass kClass = {kClassName, AsyncResourceWrap::ClassTemplate, nullptr,
                                          kMethods,   {},                               0,
                                          nullptr,    EnvTemplateId::loop_handle_wrap_template};
  return KeptClassTemplate(env, kClass);
}

void LoopHandleWrap::JsClose(const engine::FunctionCallbackInfo<engine::Value>& info) {
  auto* wrap = Unwrap<LoopHandleWrap>(info.Holder());
  if (wrap != nullptr) wrap->Close(info[0]);
}

void LoopHandleWrap::JsHasRef(const engine::FunctionCallbackInfo<engine::Value>& info) {
  auto* wrap = Unwrap<LoopHandleWrap>(info.Holder());
  if (wrap == nullptr) return;
  info.GetReturnValue().Set(wrap->IsAlive() && uv_has_ref(wrap->GetHandle()) != 0);
}

// libuv keeps a flag, not a count: ref, ref, unref leaves the handle unreferenced.
void LoopHandleWrap::JsRef(const engine::FunctionCallbackInfo<engine::Value>& info) {
  if (LoopHandleWrap* wrap = AliveHolder(info)) uv_ref(wrap->GetHandle());
}

void LoopHandleWrap::JsUnref(const engine::FunctionCallbackInfo<engine::Value>& info) {
  if (LoopHandleWrap* wrap = AliveHolder(info)) uv_unref(wrap->GetHandle());
}

void RegisterLoopHandleExternals(ExternalRefRegistry* registry) {
  registry->PushAll(kMethods);
}

}  // namespace fesk
