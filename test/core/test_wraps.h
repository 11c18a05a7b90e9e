// Small concrete wrappers over the runtime core's base classes, for tests:
// an async resource, a timer handle wrapper and an fs request wrapper, the
// last two recording what happens to them in a shared log.
#ifndef FESK_TEST_CORE_TEST_WRAPS_H_
#define FESK_TEST_CORE_TEST_WRAPS_H_

#include <uv.h>

#include <string>
#include <vector>

#include "core/async_resource_wrap.h"
#include "core/environment.h"
#include "core/loop_handle_wrap.h"
#include "core/request_wrap.h"
#include "core/thread_pool_job.h"
#include "engine/engine.h"

namespace fesk {

using TestLog = std::vector<std::string>;

// A new script object of a class inheriting `base` (one internal field).
inline engine::Local<engine::Object> NewWrapObject(Environment* env,
                                                   engine::Local<engine::FunctionTemplate> base) {
  // Each call builds a new class, so two wrappers share the base template but not a constructor.
  // ToLocalChecked ends the process if the class or the object cannot be made, so callers need no
  // check for an empty handle.
  engine::Local<engine::FunctionTemplate> tmpl = engine::FunctionTemplate::New(env->isolate());
  tmpl->Inherit(base);
  tmpl->InstanceTemplate()->SetInternalFieldCount(1);
  return tmpl->GetFunction(env->context())
      .ToLocalChecked()
      ->NewInstance(env->context())
      .ToLocalChecked();
}

class TestResource final : public AsyncResourceWrap {
 public:
  explicit TestResource(Environment* env)
      : AsyncResourceWrap(env, NewWrapObject(env, AsyncResourceWrap::ClassTemplate(env)),
                          PROVIDER_SIGNAL) {}
  void MemoryInfo(MemoryGraph*) const override {}
  const char* MemoryInfoName() const override { return "TestResource"; }
  size_t SelfSize() const override { return sizeof(*this); }
};

class TestTimerWrap final : public LoopHandleWrap {
 public:
  // The base is constructed before the members, so it receives the address of a timer that libuv
  // has not set up yet; uv_timer_init in the body does that. The log belongs to the caller and
  // must outlive the wrapper, since the destructor still writes to it.
  TestTimerWrap(Environment* env, TestLog* log)
      : LoopHandleWrap(env, NewWrapObject(env, LoopHandleWrap::ClassTemplate(env)),
                       reinterpret_cast<uv_handle_t*>(&timer_), PROVIDER_TIMERHISTOGRAM),
        log_(log) {
    uv_timer_init(env->event_loop(), &timer_);
  }
  // With OnClose this leaves separate entries, so a test can check that both happened and in which
  // order.
  ~TestTimerWrap() override { log_->push_back("deleted"); }
  void OnClose() override { log_->push_back("closed"); }
  uv_timer_t* timer() { return &timer_; }

  void MemoryInfo(MemoryGraph*) const override {}
  const char* MemoryInfoName() const override { return "TestTimerWrap"; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  // The handle lives inside the wrapper. libuv uses its memory until the close callback has run,
  // so the wrapper must not be deleted before then.
  uv_timer_t timer_;
  TestLog* log_;
};

class TestFsReq final : public RequestWrap<uv_fs_t> {
 public:
  TestFsReq(Environment* env, TestLog* log)
      : RequestWrap(env, NewWrapObject(env, AsyncResourceWrap::ClassTemplate(env)),
                    PROVIDER_FSREQCALLBACK),
        log_(log) {}
  // Cleanup frees what libuv allocated for the request, such as a copied path. It has to run here,
  // while the base that holds the request still exists.
  ~TestFsReq() override {
    uv_fs_req_cleanup(req());
    log_->push_back("deleted");
  }
  TestLog* log() { return log_; }

  void MemoryInfo(MemoryGraph*) const override {}
  const char* MemoryInfoName() const override { return "TestFsReq"; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  TestLog* log_;
};

}  // namespace fesk

#endif  // FESK_TEST_CORE_TEST_WRAPS_H_
