// The watchdog binding: TraceSigintWatchdog, an interrupt listener that the
// built-in scripts start while they want SIGINT reported. On SIGINT it
// prints a line to standard error and, when script was running, the
// running script's stack (10 frames), gives SIGINT back (unregister, stop)
// and raises it again, so that what would have happened without it happens.
//
// The interrupt reaches the loop thread two ways at once: an async send
// (runs when the loop is idle) and an engine interrupt (runs inside running
// script, where the stack can be taken). Whichever comes first reports;
// only the engine-interrupt side prints a stack.
//
// Easy to get wrong:
//  - the listener is called on the interrupt thread: it only sends the
//    async and requests the interrupt;
//  - the engine interrupt may run after the object is gone, so it carries a
//    shared ticket whose target the destructor clears, not the object;
//  - the second side to run finds the watchdog no longer registered and
//    does nothing (a second report would unregister it twice);
//  - a watchdog closed or destroyed while started leaves the registry, so
//    that the interrupt thread never sends a closed handle or calls a
//    destroyed listener.
#include <signal.h>

#include <atomic>
#include <memory>

#include "core/assert.h"
#include "core/binding.h"
#include "core/binding_methods.h"
#include "core/environment.h"
#include "core/exception_print.h"
#include "core/loop_handle_wrap.h"
#include "core/std_stream.h"
#include "process/watchdogs.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

constexpr char kClassName[] = "TraceSigintWatchdog";
constexpr char kInterruptMessage[] = "Script execution was interrupted by SIGINT\n";
constexpr int kStackFrameLimit = 10;

class TraceSigintWatchdog final : public LoopHandleWrap, public SigintListener {
 public:
  TraceSigintWatchdog(Environment* env, engine::Local<engine::Object> object)
      : LoopHandleWrap(env, object, reinterpret_cast<uv_handle_t*>(&async_),
                       PROVIDER_SIGINTWATCHDOG),
        ticket_(std::make_shared<Ticket>(this)) {
    CHECK_EQ(uv_async_init(env->event_loop(), &async_, OnAsync), 0);
    uv_unref(reinterpret_cast<uv_handle_t*>(&async_));
  }

  ~TraceSigintWatchdog() override {
    ticket_->target.store(nullptr);
    LeaveRegistry();
  }

  // From here on the async handle may not be sent: leave the registry first.
  void Close(engine::Local<engine::Value> close_callback =
                 engine::Local<engine::Value>()) override {
    LeaveRegistry();
    LoopHandleWrap::Close(close_callback);
  }

  static void New(const Info& info) {
    new TraceSigintWatchdog(GetCallerEnvironment(info), info.This());
  }

  // Starting a started watchdog, or stopping one that is not (never
  // started, or done with its report), does nothing.
  static void Start(const Info& info) {
    TraceSigintWatchdog* self = Unwrap<TraceSigintWatchdog>(info.This());
    if (self == nullptr || !self->IsAlive() || SigintRegistry::IsRegistered(self)) return;
    SigintRegistry::Register(self);
    SigintRegistry::Start();
  }

  static void Stop(const Info& info) {
    TraceSigintWatchdog* self = Unwrap<TraceSigintWatchdog>(info.This());
    if (self != nullptr) self->LeaveRegistry();
  }

  bool OnSigint() override {
    CHECK_EQ(uv_async_send(&async_), 0);
    env()->isolate()->RequestInterrupt(OnInterrupt, new std::shared_ptr<Ticket>(ticket_));
    return false;
  }

  void MemoryInfo(MemoryGraph* graph) const override {
    CHECK_NOT_NULL(graph->CurrentVertex());
    graph->CurrentVertex()->SubtractSize(sizeof(async_));
    graph->AddVertex("uv_async_t", sizeof(async_), "async");
  }
  const char* MemoryInfoName() const override { return kClassName; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  enum SignalSource { kNone = 0, kLoop = 1, kInterrupt = 2 };

  struct Ticket {
    explicit Ticket(TraceSigintWatchdog* watchdog) : target(watchdog) {}
    std::atomic<TraceSigintWatchdog*> target;
  };

  static void OnAsync(uv_async_t* async) {
    auto* self = ContainerOf(async);
    self->signal_source_ = kLoop;
    self->Report();
  }

  static void OnInterrupt(engine::Isolate*, void* data) {
    std::unique_ptr<std::shared_ptr<Ticket>> ticket(static_cast<std::shared_ptr<Ticket>*>(data));
    TraceSigintWatchdog* self = (*ticket)->target.load();
    if (self == nullptr) return;
    if (self->signal_source_ == kNone) self->signal_source_ = kInterrupt;
    self->Report();
  }

  void LeaveRegistry() {
    if (!SigintRegistry::IsRegistered(this)) return;
    SigintRegistry::Unregister(this);
    SigintRegistry::Stop();
  }

  static TraceSigintWatchdog* ContainerOf(uv_async_t* async) {
    return static_cast<TraceSigintWatchdog*>(
        static_cast<LoopHandleWrap*>(reinterpret_cast<uv_handle_t*>(async)->data));
  }

  void Report() {
    if (interrupting_ || !SigintRegistry::IsRegistered(this)) return;
    interrupting_ = true;
    WriteToStdStream(stderr, kInterruptMessage);
    if (signal_source_ == kInterrupt) {
      engine::Isolate* isolate = env()->isolate();
      engine::HandleScope scope(isolate);
      PrintStackFrames(isolate, engine::StackTrace::CurrentStackTrace(
                                    isolate, kStackFrameLimit, engine::StackTrace::kDetailed));
    }
    fflush(stderr);
    signal_source_ = kNone;
    interrupting_ = false;
    SigintRegistry::Unregister(this);
    SigintRegistry::Stop();
    raise(SIGINT);
  }

  uv_async_t async_;
  bool interrupting_ = false;
  int signal_source_ = kNone;
  std::shared_ptr<Ticket> ticket_;
};

const BindingMethod kWatchdogMethods[] = {
    {"start", TraceSigintWatchdog::Start},
    {"stop", TraceSigintWatchdog::Stop},
};

const BindingClass kWatchdogClass = {kClassName, LoopHandleWrap::ClassTemplate,
                                     TraceSigintWatchdog::New, kWatchdogMethods};

const BindingMember kMembers[] = {
    BindingClassMember(kWatchdogClass),
};

}  // namespace

FESK_BINDING(watchdog, kMembers);

}  // namespace fesk
