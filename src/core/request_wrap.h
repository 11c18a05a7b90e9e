// RequestWrap<T>: the base of every script-visible wrapper of one libuv
// request of type T. It embeds the request, keeps the wrapper in its
// environment's request list (so tear-down can cancel what is pending, and
// then free what is left, in place of a cleanup hook per request),
// counts the environment's requests in flight, and routes every completion
// through one trampoline that lowers that count before it calls the
// completion stored at dispatch.
//
// Dispatch takes the libuv function and its arguments without the request
// (and without the loop, when the function takes one first), and the
// completion in the place of the libuv callback; the trampoline is
// substituted for it. A request is dispatched at most once, unless
// ResetForReuse makes a finished one ready again.
//
// The concrete classes end a wrapper's life in their completion: take a
// StrongRef, deliver the result to script, Detach, let the StrongRef go.
//
// A request may also be run by a queue of fesk's own instead of libuv's
// (the file-system pool): the function given to Dispatch then hands it to
// that queue and fills in the ticket, with which Cancel asks that queue,
// since libuv never saw the request; the queue clears the ticket's job
// before the completion runs.
#ifndef FESK_CORE_REQUEST_WRAP_H_
#define FESK_CORE_REQUEST_WRAP_H_

#include <uv.h>

#include <type_traits>

#include "core/assert.h"
#include "core/async_resource_wrap.h"
#include "core/environment.h"

namespace fesk {

// What the environment's request list holds.
class RequestListEntry {
 public:
  RequestListEntry() : link_(this) {}
  virtual ~RequestListEntry() = default;
  // Asks libuv to cancel the request when it was dispatched.
  virtual void Cancel() = 0;
  virtual AsyncResourceWrap* OwnerWrap() = 0;

  static RequestListEntry* FromListLink(ListLink* link) {
    return static_cast<RequestListEntry*>(link->owner());
  }

 protected:
  ListLink link_;
};

template <typename T>
class RequestWrap : public AsyncResourceWrap, public RequestListEntry {
 public:
  RequestWrap(Environment* env, engine::Local<engine::Object> object, AsyncProviderType provider)
      : AsyncResourceWrap(env, object, provider, -1, Teardown::kListedByEnvironment) {
    CHECK(env->bootstrapped());
    env->resources().request_wraps()->PushBack(&link_);
    slot_.owner = this;
    slot_.req.data = nullptr;
  }
  ~RequestWrap() override { link_.Unlink(); }

  T* req() { return &slot_.req; }
  // The wrapper that embeds `req`, found from the request's address.
  static RequestWrap* From(T* req) { return reinterpret_cast<Slot*>(req)->owner; }

  template <typename Fn, typename... Args>
  int Dispatch(Fn fn, Args... args) {
    slot_.req.data = this;
    CHECK_NULL(completion_);
    int result;
    if constexpr (std::is_invocable_v<Fn, uv_loop_t*, T*, decltype(Substitute(args))...>) {
      result = fn(env()->event_loop(), req(), Substitute(args)...);
    } else {
      result = fn(req(), Substitute(args)...);
    }
    if (result >= 0) {
      accepted_ = true;
      env()->resources().IncreaseRequestsInFlight();
    }
    return result;
  }

  // Makes a finished request ready for another dispatch (a pooled request);
  // the caller has cleaned its libuv request up.
  void ResetForReuse() {
    completion_ = nullptr;
    accepted_ = false;
    ticket_ = Ticket();
    slot_.req.data = nullptr;
  }

  // How a queue other than libuv's knows the request: its job (null once
  // the request has completed) and how to cancel that.
  struct Ticket {
    void* job = nullptr;
    void (*cancel)(void* job) = nullptr;
  };
  Ticket* ticket() { return &ticket_; }

  // Only a request that was accepted can be cancelled: a refused one was
  // never queued, and its libuv fields are not set up.
  void Cancel() override {
    if (!accepted_) return;
    if (ticket_.cancel != nullptr) {
      if (ticket_.job != nullptr) ticket_.cancel(ticket_.job);
      return;
    }
    uv_cancel(reinterpret_cast<uv_req_t*>(req()));
  }
  AsyncResourceWrap* OwnerWrap() override { return this; }

 private:
  struct Slot {
    T req;  // first, so that a request's address is its slot's
    RequestWrap* owner;
  };

  template <typename Callback>
  struct Trampoline;
  template <typename... Rest>
  struct Trampoline<void (*)(T*, Rest...)> {
    static void Call(T* req, Rest... rest) {
      RequestWrap* wrap = From(req);
      wrap->env()->resources().DecreaseRequestsInFlight();
      auto completion = reinterpret_cast<void (*)(T*, Rest...)>(wrap->completion_);
      completion(req, rest...);
    }
  };

  // Every argument passes unchanged, except the completion (a function
  // taking this request type first), which is stored and replaced by the
  // trampoline.
  template <typename Arg>
  auto Substitute(Arg arg) {
    if constexpr (IsCompletion<Arg>::value) {
      completion_ = reinterpret_cast<void (*)()>(arg);
      return &Trampoline<Arg>::Call;
    } else {
      return arg;
    }
  }
  template <typename Arg>
  struct IsCompletion : std::false_type {};
  template <typename... Rest>
  struct IsCompletion<void (*)(T*, Rest...)> : std::true_type {};

  void (*completion_)() = nullptr;
  bool accepted_ = false;
  Ticket ticket_;
  Slot slot_;
};

}  // namespace fesk

#endif  // FESK_CORE_REQUEST_WRAP_H_
