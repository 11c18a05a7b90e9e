// AsyncResourceWrap: the base of every native object that stands for an
// asynchronous operation or handle visible to script. It adds a provider
// type, an async id and a trigger id to a BindingObject, and drives the
// async hooks at the points of its life: init at creation and reset, a
// queued destroy at destruction and reset, before and after around every
// call into script made for it (MakeCallback).
//
// A resource also keeps the context frame (the isolate's async context,
// where AsyncLocalStorage keeps its stores) of the moment it got its ids,
// and its callbacks run with that frame.
//
// Easy to get wrong: every call into script on behalf of a resource goes
// through MakeCallback (or a ScriptCallScope for the resource), never a bare
// Function::Call, or the hooks and the task queues are skipped. Ids are
// whole numbers in doubles; -1 means none. The first id an environment
// hands out is 2.
#ifndef FESK_CORE_ASYNC_RESOURCE_WRAP_H_
#define FESK_CORE_ASYNC_RESOURCE_WRAP_H_

#include <string>

#include "core/binding_object.h"
#include "core/provider_types.h"

namespace fesk {

class ExternalRefRegistry;

class AsyncResourceWrap : public BindingObject {
 public:
  AsyncResourceWrap(Environment* env, engine::Local<engine::Object> object,
                    AsyncProviderType provider, double async_id = -1,
                    Teardown teardown = Teardown::kCleanupHook);
  // Builds the BindingObject part only: no ids, no hooks. The owner sets a
  // provider type and calls AsyncReset itself.
  static constexpr struct WithoutProvider {} kWithoutProvider{};
  AsyncResourceWrap(Environment* env, engine::Local<engine::Object> object, WithoutProvider);
  ~AsyncResourceWrap() override;

  AsyncProviderType provider_type() const { return provider_type_; }
  void set_provider_type(AsyncProviderType type) { provider_type_ = type; }
  double get_async_id() const { return async_id_; }
  double get_trigger_async_id() const { return trigger_async_id_; }

  // Fresh ids for the resource, announced to the init hook; a previous id
  // goes to the destroy hooks first. `resource` is what the hooks see.
  void AsyncReset(engine::Local<engine::Object> resource, double async_id = -1);
  void AsyncReset(double async_id = -1) { AsyncReset(object(), async_id); }
  // Queues the current id for the destroy hooks and forgets it.
  void EmitDestroy();

  // Calls `callback` on behalf of the resource; empty when script threw.
  engine::MaybeLocal<engine::Value> MakeCallback(engine::Local<engine::Function> callback, int argc,
                                                 engine::Local<engine::Value> argv[]);
  // MakeCallback with the script object already at hand.
  engine::MaybeLocal<engine::Value> MakeCallbackOn(engine::Local<engine::Object> self,
                                                   engine::Local<engine::Function> callback,
                                                   int argc, engine::Local<engine::Value> argv[]) {
    return MakeCallbackOn(self, self, callback, argc, argv);
  }
  // The same with another `this` for the callback than the resource.
  engine::MaybeLocal<engine::Value> MakeCallbackOn(engine::Local<engine::Object> self,
                                                   engine::Local<engine::Value> receiver,
                                                   engine::Local<engine::Function> callback,
                                                   int argc, engine::Local<engine::Value> argv[]);
  // Calls the function under `key` of the script object, if it is one
  // (undefined, without a call, when it is not).
  engine::MaybeLocal<engine::Value> MakeCallbackByKey(engine::Local<engine::Name> key, int argc,
                                                      engine::Local<engine::Value> argv[]);
  // The context frame of the moment the resource got its ids (undefined
  // when there was none).
  engine::Local<engine::Value> context_frame() const;

  // Follows the owner chain from the script object.
  engine::Local<engine::Object> GetOwner();

  // The name at the start of the resource's debug lines: its heap name,
  // then its environment's thread id and its async id, "TCPWrap (0:7)".
  virtual std::string DiagnosticName() const;
  bool IsDoneInitializing() const override { return initialized_; }

  static engine::Local<engine::FunctionTemplate> ClassTemplate(Environment* env);
  // The native callbacks of the class template, for the external
  // reference list (pushed once, by the async hooks binding).
  static void PushExternals(ExternalRefRegistry* registry);
  static void QueueDestroyId(Environment* env, double async_id);

  // Script methods of the class template.
  static void GetAsyncId(const engine::FunctionCallbackInfo<engine::Value>& info);
  static void JsAsyncReset(const engine::FunctionCallbackInfo<engine::Value>& info);
  static void GetProviderType(const engine::FunctionCallbackInfo<engine::Value>& info);

 private:
  AsyncProviderType provider_type_ = PROVIDER_NONE;
  bool initialized_ = false;
  double async_id_ = -1;
  double trigger_async_id_ = -1;
  engine::Global<engine::Value> context_frame_;
};

// Sets the isolate's async context for the length of the scope; the
// caller's handle scope must outlive it.
class AsyncContextFrameScope {
 public:
  AsyncContextFrameScope(engine::Isolate* isolate, engine::Local<engine::Value> frame)
      : isolate_(isolate), saved_(isolate->GetAsyncContext()) {
    isolate->SetAsyncContext(frame);
  }
  ~AsyncContextFrameScope() { isolate_->SetAsyncContext(saved_); }
  AsyncContextFrameScope(const AsyncContextFrameScope&) = delete;
  AsyncContextFrameScope& operator=(const AsyncContextFrameScope&) = delete;

 private:
  engine::Isolate* isolate_;
  engine::Local<engine::Value> saved_;
};

}  // namespace fesk

#endif  // FESK_CORE_ASYNC_RESOURCE_WRAP_H_
