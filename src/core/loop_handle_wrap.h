// LoopHandleWrap: the base of every script-visible wrapper of one libuv
// handle. It owns the close protocol: the handle is closed once, the
// wrapper lives until libuv reports the close, the script object's close
// callback is then called, and only after that is the wrapper deleted.
//
// Easy to get wrong: libuv memory may be released only in the close
// callback or later. So when the script object is collected while the
// handle is open, OnCollected closes the handle and the wrapper is deleted
// from the close callback; when the handle closes first, the close callback
// detaches the wrapper and deletes it. Whichever comes second frees.
#ifndef FESK_CORE_LOOP_HANDLE_WRAP_H_
#define FESK_CORE_LOOP_HANDLE_WRAP_H_

#include <uv.h>

#include "core/async_resource_wrap.h"
#include "core/environment.h"

namespace fesk {

class LoopHandleWrap : public AsyncResourceWrap {
 public:
  enum State { kInitialized = 0, kClosing = 1, kClosed = 2 };

  // `handle` is usually a member of the derived object; its data field is
  // pointed at this wrapper. The environment must be bootstrapped.
  LoopHandleWrap(Environment* env, engine::Local<engine::Object> object, uv_handle_t* handle,
                 AsyncProviderType provider);
  ~LoopHandleWrap() override;

  // Closes the handle (once); a function `close_callback` is called when
  // the close completes.
  virtual void Close(engine::Local<engine::Value> close_callback = engine::Local<engine::Value>());
  // Called once the handle is closed, before the script callback.
  virtual void OnClose() {}

  bool MayOutliveEnvironment() const override;
  void OnCollected() override;

  // For handles initialised after their wrapper: MarkClosed right after
  // construction, MarkInitialized once the handle is ready.
  void MarkInitialized();
  void MarkClosed();

  State state() const { return state_; }
  uv_handle_t* GetHandle() const { return handle_; }
  bool IsAlive() const { return IsDoneInitializing() && state_ != kClosed; }
  static LoopHandleWrap* FromListLink(ListLink* link);

  static engine::Local<engine::FunctionTemplate> ClassTemplate(Environment* env);
  static void JsClose(const engine::FunctionCallbackInfo<engine::Value>& info);
  static void JsHasRef(const engine::FunctionCallbackInfo<engine::Value>& info);
  static void JsRef(const engine::FunctionCallbackInfo<engine::Value>& info);
  static void JsUnref(const engine::FunctionCallbackInfo<engine::Value>& info);

 protected:
  // For closes other than uv_close (a TCP reset): the close callback to give
  // libuv, and the state once libuv took the close.
  static void OnUvClose(uv_handle_t* handle);
  void MarkClosing() { state_ = kClosing; }

 private:
  State state_;
  ListLink link_;
  uv_handle_t* handle_;
};

}  // namespace fesk

#endif  // FESK_CORE_LOOP_HANDLE_WRAP_H_
