// AsyncHookState; see async_hook_state.h.
#include "core/async_hook_state.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/assert.h"
#include "core/async_resource_wrap.h"
#include "core/environment.h"
#include "core/native_symbols.h"
#include "core/options.h"

namespace fesk {

namespace {
// Tracks which async context is current by moving id pairs between the current id fields and a
// stack that script can also write. A push saves the outgoing pair at the old depth and installs
// the new one; a pop restores that pair, then drops resources recorded at the depth just left.
// Native resources sit in a vector indexed by depth, script ones in an array that is never
// replaced. Separately, promise hooks are kept beside a weak list of contexts, so both registered
// and later contexts receive them.
constexpr int kPromiseHookCount = 4;
}  // namespace

AsyncHookState::AsyncHookState(engine::Isolate* isolate, Environment* env)
    : isolate_(isolate),
      env_(env),
      id_stack_(isolate, kInitialIdStackLength),
      counters_(isolate, kCounterCount),
      id_fields_(isolate, kIdFieldCount) {
  ClearIdStack();
  counters_[kCheck] = 1;
  id_fields_[kDefaultTriggerId] = -1;
  // NewAsyncId adds before it returns, so the first id handed out is 2.
  id_fields_[kIdCounter] = 1;
}

void AsyncHookState::PushContext(double async_id, double trigger_id,
                                 engine::Local<engine::Object> resource) {
  // The negated comparison also refuses NaN.
  if (checks_on()) {
    CHECK(!(async_id < -1) && !std::isnan(async_id));
    CHECK(!(trigger_id < -1) && !std::isnan(trigger_id));
  }
  uint32_t depth = counters_[kStackDepth];
  // Each context takes two slots: the initial 32 hold 16 contexts, and entering the 17th (depth
  // 16, 2 * 16 >= 32) grows the stack to 96 before anything is written.
  if (2 * static_cast<size_t>(depth) >= id_stack_.Length()) GrowIdStack();
  // The pair saved is that of the context being left, so it must be read before the id fields are
  // overwritten below; the first push after a clear saves 0 and 0.
  id_stack_[2 * depth] = id_fields_[kExecutionId];
  id_stack_[2 * depth + 1] = id_fields_[kTriggerId];
  counters_[kStackDepth] = depth + 1;
  id_fields_[kExecutionId] = async_id;
  id_fields_[kTriggerId] = trigger_id;
  if (!resource.IsEmpty()) {
    // The depth counter is shared, so script can lower it without native code and leave handles of
    // deeper contexts behind; they are released before this slot is filled.
    TruncateNativeResources(depth + 1);
    if (native_resources_.size() <= depth) native_resources_.resize(depth + 1);
    native_resources_[depth].Reset(isolate_, resource);
    native_resources_used_ = depth + 1;
  }
}

void AsyncHookState::TruncateNativeResources(size_t count) {
  for (size_t i = count; i < native_resources_used_; ++i) native_resources_[i].Reset();
  if (count < native_resources_used_) native_resources_used_ = count;
}

bool AsyncHookState::PopContext(double expected_async_id) {
  uint32_t depth = counters_[kStackDepth];
  // An empty stack returns before the id check, so a pop that comes after ClearIdStack is accepted
  // whatever id it expects.
  if (depth == 0) return false;
  if (checks_on() && id_fields_[kExecutionId] != expected_async_id) {
    FailCorruptedAsyncStack(env_, expected_async_id);
  }
  uint32_t d = depth - 1;
  id_fields_[kExecutionId] = id_stack_[2 * d];
  id_fields_[kTriggerId] = id_stack_[2 * d + 1];
  counters_[kStackDepth] = d;

  if (d < native_resources_used_ && !native_resources_[d].IsEmpty()) {
    TruncateNativeResources(d);
    // The slots stay for the next push (a persistent node each, reused);
    // after a deep stack has unwound, give most of them back.
    if (native_resources_.size() > 16 && d < native_resources_.size() / 4) {
      // With 40 slots, a pop to depth 10 keeps them all and a pop to depth 9 cuts the vector to 9;
      // native_resources_used_ is already d here, so only empty slots go.
      native_resources_.resize(d);
      native_resources_.shrink_to_fit();
    }
  }

  if (counters_[kScriptResourceTop] > d) {
    engine::HandleScope scope(isolate_);
    engine::Local<engine::Array> script_resources = ScriptResourceList();
    // The counter is only an upper bound, so the list may already be short enough; setting a
    // larger length would extend it with holes.
    if (d < script_resources->Length()) {
      engine::Local<engine::Context> context = env_->context();
      (void)script_resources->Set(context, env_->isolate_data()->length_string(),
                                  engine::Integer::NewFromUnsigned(isolate_, d));
    }
    counters_[kScriptResourceTop] = d;
  }
  return d != 0;
}

void AsyncHookState::ClearIdStack() {
  // The constructor calls this before any list exists. Later the array is emptied in place, not
  // replaced, because the binding hands this same object to script.
  if (!script_resources_.IsEmpty()) {
    engine::HandleScope scope(isolate_);
    (void)script_resources_.Get(isolate_)->Set(env_->context(),
                                               env_->isolate_data()->length_string(),
                                               engine::Integer::New(isolate_, 0));
  }
  counters_[kScriptResourceTop] = 0;
  native_resources_.clear();
  native_resources_.shrink_to_fit();
  native_resources_used_ = 0;
  id_fields_[kExecutionId] = 0;
  id_fields_[kTriggerId] = 0;
  counters_[kStackDepth] = 0;
}

void AsyncHookState::GrowIdStack() {
  size_t length = id_stack_.Length();
  CHECK_LE(length, SIZE_MAX / sizeof(double) / 3);
  id_stack_.Grow(length * 3);
  engine::HandleScope scope(isolate_);
  engine::Local<engine::Object> binding = env_->async_hooks_binding();
  // The binding object must be registered before a 17th nested context is entered, otherwise
  // growth ends the process.
  CHECK(!binding.IsEmpty());
  binding
      ->Set(env_->context(), env_->isolate_data()->async_ids_stack_string(), id_stack_.GetView())
      .Check();
}

engine::Local<engine::Object> AsyncHookState::NativeResourceAt(size_t depth) const {
  if (depth >= native_resources_used_) return engine::Local<engine::Object>();
  return native_resources_[depth].Get(isolate_);
}

engine::Local<engine::Array> AsyncHookState::ScriptResourceList() {
  if (script_resources_.IsEmpty()) {
    script_resources_.Reset(isolate_, engine::Array::New(isolate_));
  }
  return script_resources_.Get(isolate_);
}

void AsyncHookState::AddContext(engine::Local<engine::Context> context) {
  context->SetPromiseHooks(promise_hooks_[0].Get(isolate_), promise_hooks_[1].Get(isolate_),
                           promise_hooks_[2].Get(isolate_), promise_hooks_[3].Get(isolate_));
  contexts_.emplace_back(isolate_, context);
  // Weak, so the list does not keep a context alive; a collected one leaves an empty entry that
  // RemoveContext and SetPromiseHooks sweep out.
  contexts_.back().SetWeak();
}

void AsyncHookState::RemoveContext(engine::Local<engine::Context> context) {
  contexts_.erase(std::remove_if(contexts_.begin(), contexts_.end(),
                                 [](const engine::Global<engine::Context>& entry) {
                                   return entry.IsEmpty();
                                 }),
                  contexts_.end());
  if (context.IsEmpty()) return;
  for (auto it = contexts_.begin(); it != contexts_.end(); ++it) {
    if (*it == context) {
      contexts_.erase(it);
      return;
    }
  }
}

void AsyncHookState::SetPromiseHooks(engine::Local<engine::Function> init,
                                     engine::Local<engine::Function> before,
                                     engine::Local<engine::Function> after,
                                     engine::Local<engine::Function> resolve) {
  promise_hooks_[0].Reset(isolate_, init);
  promise_hooks_[1].Reset(isolate_, before);
  promise_hooks_[2].Reset(isolate_, after);
  promise_hooks_[3].Reset(isolate_, resolve);
  for (size_t i = 0; i < contexts_.size();) {
    if (contexts_[i].IsEmpty()) {
      // Erasing moves the next entry into position i, so the index advances only past a live
      // context.
      contexts_.erase(contexts_.begin() + i);
      continue;
    }
    engine::HandleScope scope(isolate_);
    contexts_[i].Get(isolate_)->SetPromiseHooks(init, before, after, resolve);
    ++i;
  }
}

void AsyncHookState::MemoryInfo(MemoryGraph* graph) const {
  graph->TrackSharedArray("id_stack", id_stack_);
  graph->TrackSharedArray("counters", counters_);
  graph->TrackSharedArray("id_fields", id_fields_);
  graph->TrackHandleArray("promise_hooks", promise_hooks_);
}

void FailCorruptedAsyncStack(Environment* env, double expected_async_id) {
  fprintf(stderr,
          "Error: the async hook stack is corrupted (current async id %.0f, expected %.0f); "
          "a resource's callbacks were entered and left out of order\n",
          env->async_hooks()->execution_id(), expected_async_id);
  PrintNativeBacktrace(stderr);
  fflush(stderr);
  if (env->options()->engineFlagMirror) {
    fprintf(stderr, "Aborting because uncaught exceptions abort the process\n");
    fflush(stderr);
    _exit(134);
  }
  // An ordinary exit would run the engine's static destructors while its
  // helper threads still hold their locks; leave without them.
  fflush(nullptr);
  // _exit flushes no stdio buffers, so pending output depends on the flush above.
  _exit(1);
}

// saved_ is read through state_, which is declared first and so initialized first. Restoring the
// old value lets scopes nest, provided they end in reverse order; with the checks on, a negative
// trigger, -1 included, ends the process.
DefaultTriggerIdScope::DefaultTriggerIdScope(Environment* env, double trigger_id)
    : state_(env->async_hooks()), saved_(state_->default_trigger_id()) {
  if (state_->checks_on()) CHECK_GE(trigger_id, 0);
  state_->id_fields()[AsyncHookState::kDefaultTriggerId] = trigger_id;
}

DefaultTriggerIdScope::DefaultTriggerIdScope(AsyncResourceWrap* wrap)
    : DefaultTriggerIdScope(wrap->env(), wrap->get_async_id()) {}

DefaultTriggerIdScope::~DefaultTriggerIdScope() {
  state_->id_fields()[AsyncHookState::kDefaultTriggerId] = saved_;
}

}  // namespace fesk
