// The histogram classes; see histograms.h.
#include "diagnostics/histograms.h"

#include <uv.h>

#include <algorithm>
#include <cmath>

#include "core/assert.h"
#include "core/binding_methods.h"
#include "core/coded_errors.h"
#include "core/environment.h"
#include "core/trace_events.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

// Loop delays are nanoseconds, from 1 ns to an hour.
constexpr HistogramOptions kLoopDelayOptions = {1, int64_t{3600} * 1000 * 1000 * 1000, 3};
constexpr char kLoopDelayCategory[] = "fesk.perf.loopdelay";

}  // namespace

// Options that cannot make a histogram are not reported here. The caller has to ask valid() before
// it uses the core: NewValueHistogram throws on a false answer, and TimerHistogram checks for it.
HistogramCore::HistogramCore(const HistogramOptions& options) {
  CHECK_EQ(uv_mutex_init(&mutex_), 0);
  histogram_ = fhist_init(options.lowest, options.highest, options.figures);
}

HistogramCore::~HistogramCore() {
  fhist_close(histogram_);
  uv_mutex_destroy(&mutex_);
}

// The caller holds the lock. Each value raises exactly one of the two counters: count_ when the
// histogram takes it, exceeds_ when fhist_record refuses it.
void HistogramCore::RecordLocked(int64_t value) {
  if (fhist_record(histogram_, value)) {
    ++count_;
  } else {
    ++exceeds_;
  }
}

// The caller holds the lock. A previous_ of 0 means that there is no earlier reading, so the first
// call only notes the time, records nothing and returns 0. Calls at 1000, 1500 and 1800 ns return
// 0, 500 and 300, and offer two values to the histogram.
uint64_t HistogramCore::RecordDeltaLocked() {
  uint64_t now = uv_hrtime();
  uint64_t delta = 0;
  if (previous_ != 0) {
    // uv_hrtime never runs backwards. A smaller reading would make the unsigned subtraction below
    // wrap to a huge delta.
    CHECK_GE(now, previous_);
    delta = now - previous_;
    RecordLocked(static_cast<int64_t>(delta));
  }
  previous_ = now;
  return delta;
}

// The caller holds the lock. Clearing previous_ as well makes the next delta start afresh, so that
// no recorded span reaches back across the reset.
void HistogramCore::ResetLocked() {
  fhist_reset(histogram_);
  exceeds_ = 0;
  count_ = 0;
  previous_ = 0;
}

// Takes the lock itself, so code that already holds it must call RecordLocked instead.
void HistogramCore::Record(int64_t value) {
  Lock lock(this);
  RecordLocked(value);
}

// Merges the other histogram into this one, leaves the other unchanged and returns what fhist_add
// reports. Both locks are taken here, so the caller must hold neither.
int64_t HistogramCore::Add(const HistogramCore& other) {
  auto merge = [&] {
    count_ += other.count_;
    exceeds_ += other.exceeds_;
    // The later of the two readings wins, so the next delta is measured from the most recent event
    // of either histogram.
    previous_ = std::max(previous_, other.previous_);
    return fhist_add(histogram_, other.histogram_);
  };
  // Adding a histogram to itself must lock its one mutex once; a second lock on the same thread
  // could wait for itself forever. The merge then doubles the counters: a count of 3 becomes 6.
  if (&other == this) {
    Lock lock(this);
    return merge();
  }
  // Both locks are taken in address order, whichever side is the target. Otherwise a.Add(b) on one
  // thread and b.Add(a) on another could each hold one lock and wait for the other. std::less
  // orders unrelated pointers, which a plain < does not promise.
  const HistogramCore* first = std::less<const HistogramCore*>()(this, &other) ? this : &other;
  const HistogramCore* second = first == this ? &other : this;
  Lock lock_first(first);
  Lock lock_second(second);
  return merge();
}

void HistogramCore::MemoryInfo(MemoryGraph* graph) const {
  // The core may be shared with a histogram on another thread, which can record while this one is
  // measured.
  Lock lock(this);
  size_t size = fhist_memory_size(histogram_);
  if (size != 0) graph->AddVertex("fhist", size, "histogram");
}

namespace {

// What both wrappers share: the core, and the reads of it.
class HistogramHolder {
 public:
  explicit HistogramHolder(std::shared_ptr<HistogramCore> core) : core_(std::move(core)) {}
  const std::shared_ptr<HistogramCore>& core() const { return core_; }

 private:
  std::shared_ptr<HistogramCore> core_;
};

// A histogram sent in a message: the receiver's histogram shares the
// sender's core, so that both see every value either records.
class HistogramTransferData final : public TransferData {
 public:
  // Holds a share of the core, so the recorded values outlive the sender's wrapper while the
  // message is on its way.
  explicit HistogramTransferData(std::shared_ptr<HistogramCore> core) : core_(std::move(core)) {}
  StrongRef Deserialize(Environment* env, engine::Local<engine::Context> context) override;

 private:
  std::shared_ptr<HistogramCore> core_;
};

class ValueHistogram final : public BindingObject, public HistogramHolder {
 public:
  ValueHistogram(Environment* env, engine::Local<engine::Object> object,
                 std::shared_ptr<HistogramCore> core)
      : BindingObject(env, object), HistogramHolder(std::move(core)) {
    MakeWeak();
  }
  TransferMode GetTransferMode() const override { return TransferMode::kCloneable; }
  std::unique_ptr<TransferData> CloneForMessage() const override {
    return std::make_unique<HistogramTransferData>(core());
  }
  // The core is reported as a field of its own, and SelfSize covers only the wrapper.
  void MemoryInfo(MemoryGraph* graph) const override { graph->TrackField("core", core().get()); }
  const char* MemoryInfoName() const override { return "ValueHistogram"; }
  size_t SelfSize() const override { return sizeof(*this); }
};

class TimerHistogram final : public LoopHandleWrap, public HistogramHolder {
 public:
  using Recorder = void (*)(HistogramCore* core);

  // The base class receives the address of timer_ before that member is initialised. The handle
  // becomes usable only with uv_timer_init in the body.
  TimerHistogram(Environment* env, engine::Local<engine::Object> object, int32_t interval_ms,
                 Recorder recorder, const HistogramOptions& options)
      : LoopHandleWrap(env, object, reinterpret_cast<uv_handle_t*>(&timer_), PROVIDER_TIMERHISTOGRAM),
        HistogramHolder(std::make_shared<HistogramCore>(options)),
        interval_ms_(interval_ms),
        recorder_(recorder) {
    MakeWeak();
    CHECK(core()->valid());  // the options are the runtime's own
    CHECK_EQ(uv_timer_init(env->event_loop(), &timer_), 0);
  }

  // Does nothing when the timer already runs, so starting a running histogram with reset true
  // clears nothing. It also does nothing once the handle has left kInitialized.
  void Start(bool reset) {
    if (enabled_ || state() != kInitialized) return;
    enabled_ = true;
    if (reset) {
      HistogramCore::Lock lock(core().get());
      core()->ResetLocked();
    }
    // The first firing comes after one full interval, not at once. After a reset that firing only
    // sets the baseline, and the second gives the first sample.
    uv_timer_start(&timer_, OnTimer, interval_ms_, interval_ms_);
    // An unreferenced timer does not keep the event loop alive, so measuring never stops the
    // process from ending.
    uv_unref(reinterpret_cast<uv_handle_t*>(&timer_));
  }

  // Only the sampling ends; the recorded values stay and can still be read.
  void Stop() {
    if (!enabled_ || state() != kInitialized) return;
    enabled_ = false;
    uv_timer_stop(&timer_);
  }

  void MemoryInfo(MemoryGraph* graph) const override { graph->TrackField("core", core().get()); }
  const char* MemoryInfoName() const override { return "TimerHistogram"; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  static void OnTimer(uv_timer_t* timer) {
    // The void pointer is cast back to LoopHandleWrap first and only then to the derived class.
    // With several base classes, a direct cast to TimerHistogram could give a wrong address.
    auto* self = static_cast<TimerHistogram*>(static_cast<LoopHandleWrap*>(timer->data));
    self->recorder_(self->core().get());
  }

  // The handle lives inside the object, so the object must not be freed before libuv has finished
  // closing the handle.
  uv_timer_t timer_;
  bool enabled_ = false;
  int32_t interval_ms_;
  Recorder recorder_;
};

void TraceLoopDelayCounter(TraceSiteSlot* site, const char* name, int64_t value) {
  const uint8_t* flag = CachedCategoryFlag(site, kLoopDelayCategory);
  TracingController* controller = CurrentTraceController();
  if (!TraceCategoryRecords(flag) || controller == nullptr) return;
  const char* names[] = {"value"};
  const uint8_t types[] = {kTraceArgTypeInteger};
  const uint64_t values[] = {
      static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(value)))};
  controller->AddTraceEvent(kTracePhaseCounter, flag, name, nullptr, 0, 0, 1, names, types, values,
                            nullptr, kTraceEventFlagNone);
}

// The recorder of the loop-delay histogram: how late the timer fired.
void RecordLoopDelaySample(HistogramCore* core) {
  // One slot for each counter, kept across calls, so the category flag is not looked up afresh for
  // each sample.
  static TraceSiteSlot delay_site, min_site, max_site, mean_site, stddev_site;
  uint64_t delta;
  int64_t min, max;
  double mean, stddev;
  {
    // The sample and the four figures are taken under one lock and so describe the same state. The
    // trace events are sent after the block, without holding up other users of the core.
    HistogramCore::Lock lock(core);
    // The sample is the whole time between two firings, the interval included: a 10 ms timer that
    // fires 13 ms after its last firing gives about 13000000, not 3000000.
    delta = core->RecordDeltaLocked();
    min = fhist_min(core->histogram());
    max = fhist_max(core->histogram());
    mean = fhist_mean(core->histogram());
    stddev = fhist_stddev(core->histogram());
  }
  TraceLoopDelayCounter(&delay_site, "loopDelay", static_cast<int64_t>(delta));
  TraceLoopDelayCounter(&min_site, "min", min);
  TraceLoopDelayCounter(&max_site, "max", max);
  // Converting a NaN to an integer is undefined in C++, so it is reported as 0; the deviation
  // below is treated alike.
  TraceLoopDelayCounter(&mean_site, "mean", std::isnan(mean) ? 0 : static_cast<int64_t>(mean));
  TraceLoopDelayCounter(&stddev_site, "stddev",
                        std::isnan(stddev) ? 0 : static_cast<int64_t>(stddev));
}

// The reads both classes offer; T is the wrapper class.
template <typename T>
HistogramCore* CoreOf(const Info& info) {
  // On null the callers return without setting a result. The pointer is borrowed from the wrapper,
  // which the receiver keeps alive during the call.
  T* wrap = BindingObject::Unwrap<T>(info.This());
  return wrap == nullptr ? nullptr : wrap->core().get();
}

engine::Local<engine::Value> Big(engine::Isolate* isolate, int64_t value) {
  return engine::BigInt::New(isolate, value);
}
// A double holds integers exactly only up to 2 ** 53: 9007199254740993 comes out as
// 9007199254740992. The Big reads exist for values beyond that.
engine::Local<engine::Value> Num(engine::Isolate* isolate, int64_t value) {
  return engine::Number::New(isolate, static_cast<double>(value));
}
using MakeValue = engine::Local<engine::Value> (*)(engine::Isolate*, int64_t);

// The counter is copied under the lock, and the script value is made after the lock is released.
template <typename T, uint64_t (HistogramCore::*field)() const, bool big>
void GetCounter(const Info& info) {
  HistogramCore* core = CoreOf<T>(info);
  if (core == nullptr) return;
  uint64_t value;
  {
    HistogramCore::Lock lock(core);
    value = (core->*field)();
  }
  engine::Isolate* isolate = info.GetIsolate();
  if (big) {
    info.GetReturnValue().Set(engine::BigInt::NewFromUnsigned(isolate, value));
  } else {
    info.GetReturnValue().Set(static_cast<double>(value));
  }
}

template <typename T, int64_t (*read)(const fhist*), MakeValue make>
void GetExtreme(const Info& info) {
  HistogramCore* core = CoreOf<T>(info);
  if (core == nullptr) return;
  int64_t value;
  {
    HistogramCore::Lock lock(core);
    value = read(core->histogram());
  }
  info.GetReturnValue().Set(make(info.GetIsolate(), value));
}

// Both statistics are doubles already, so this read needs no MakeValue and has no Big form.
template <typename T, double (*read)(const fhist*)>
void GetStatistic(const Info& info) {
  HistogramCore* core = CoreOf<T>(info);
  if (core == nullptr) return;
  HistogramCore::Lock lock(core);
  info.GetReturnValue().Set(read(core->histogram()));
}

template <typename T, MakeValue make>
void GetPercentile(const Info& info) {
  // An argument that is not a number becomes 0, which the range check below refuses. NaN is
  // refused too, since it fails both comparisons.
  const double percentile = info[0]->IsNumber() ? info[0].As<engine::Number>()->Value() : 0;
  CHECK_ARG_IF(info, 0, percentile > 0 && percentile <= 100, "percentile above 0 and up to 100");
  HistogramCore* core = CoreOf<T>(info);
  if (core == nullptr) return;
  int64_t value;
  {
    HistogramCore::Lock lock(core);
    value = fhist_value_at_percentile(core->histogram(), percentile);
  }
  info.GetReturnValue().Set(make(info.GetIsolate(), value));
}

template <typename T, MakeValue make>
void FillPercentiles(const Info& info) {
  CHECK_ARG(info, 0, IsMap);
  HistogramCore* core = CoreOf<T>(info);
  if (core == nullptr) return;
  engine::Isolate* isolate = info.GetIsolate();
  engine::Local<engine::Context> context = isolate->GetCurrentContext();
  engine::Local<engine::Map> map = info[0].As<engine::Map>();
  // The lock covers the whole walk, because the iterator reads the live histogram and a record in
  // between would change it underway.
  HistogramCore::Lock lock(core);
  fhist_iter iter;
  fhist_iter_percentile_init(&iter, core->histogram(), 1);
  while (fhist_iter_next(&iter)) {
    // Keys are plain numbers in both forms; only the values become BigInts in the Big one. The map
    // is not cleared first, so entries under other keys stay.
    if (map->Set(context, engine::Number::New(isolate, iter.percentile), make(isolate, iter.value))
            .IsEmpty()) {
      // An empty result means that the engine could not set the entry. The entries set before it
      // remain in the map.
      return;
    }
  }
}

// Clears the shared core, so each histogram that shares it through a message is cleared too. A
// running timer goes on sampling.
template <typename T>
void Reset(const Info& info) {
  HistogramCore* core = CoreOf<T>(info);
  if (core == nullptr) return;
  HistogramCore::Lock lock(core);
  core->ResetLocked();
}

// The 14 reads, in the order both prototypes list them.
template <typename T>
constexpr BindingMember kReads[] = {
    {"getCount", GetCounter<T, &HistogramCore::count, false>, true},
    {"getCountBig", GetCounter<T, &HistogramCore::count, true>, true},
    {"getExceeds", GetCounter<T, &HistogramCore::exceeds, false>, true},
    {"getExceedsBig", GetCounter<T, &HistogramCore::exceeds, true>, true},
    {"getMin", GetExtreme<T, fhist_min, Num>, true},
    {"getMinBig", GetExtreme<T, fhist_min, Big>, true},
    {"getMax", GetExtreme<T, fhist_max, Num>, true},
    {"getMaxBig", GetExtreme<T, fhist_max, Big>, true},
    {"getMean", GetStatistic<T, fhist_mean>, true},
    {"getStdDev", GetStatistic<T, fhist_stddev>, true},
    {"getPercentile", GetPercentile<T, Num>, true},
    {"getPercentileBig", GetPercentile<T, Big>, true},
    {"fillPercentiles", FillPercentiles<T, Num>, true},
    {"fillPercentilesBig", FillPercentiles<T, Big>, true},
};

// Reads a number (truncated) or a BigInt as a signed 64-bit value; false
// when a BigInt does not fit.
bool ReadInt64(engine::Local<engine::Context> context, engine::Local<engine::Value> value,
               int64_t* out) {
  // The caller has checked IsInt64Like, so the conversion of a number below cannot fail and
  // FromJust holds. For BigInts, 2n ** 63n - 1n fits, while 2n ** 63n is not lossless and gives
  // false.
  if (value->IsBigInt()) {
    bool lossless = false;
    *out = value.As<engine::BigInt>()->Int64Value(&lossless);
    return lossless;
  }
  *out = value->IntegerValue(context).FromJust();
  return true;
}

bool IsInt64Like(engine::Local<engine::Value> value) {
  return value->IsNumber() || value->IsBigInt();
}

void NewValueHistogram(const Info& info) {
  CHECK_ARG_IF(info, 0, IsInt64Like(info[0]), "number or bigint");
  CHECK_ARG_IF(info, 1, IsInt64Like(info[1]), "number or bigint");
  CHECK_ARG(info, 2, IsUint32);
  Environment* env = GetCallerEnvironment(info);
  HistogramOptions options;
  options.figures = static_cast<int32_t>(info[2].As<engine::Uint32>()->Value());
  std::shared_ptr<HistogramCore> core;
  // The order matters: the core is made only when both bounds fit in 64 bits, and valid() then
  // judges bounds and figures together. Any of the three failures ends in the same error.
  if (!ReadInt64(env->context(), info[0], &options.lowest) ||
      !ReadInt64(env->context(), info[1], &options.highest) ||
      !(core = std::make_shared<HistogramCore>(options))->valid()) {
    engine::Isolate* isolate = info.GetIsolate();
    isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kOutOfRange,
                                           "The histogram's bounds or figures are out of range"));
    return;
  }
  // The wrapper is not leaked: its constructor makes it weak, which ties its life to the script
  // object.
  new ValueHistogram(env, info.This(), std::move(core));
}

void Record(const Info& info) {
  CHECK_ARG_IF(info, 0, IsInt64Like(info[0]), "number or bigint");
  HistogramCore* core = CoreOf<ValueHistogram>(info);
  if (core == nullptr) return;
  int64_t value;
  engine::Isolate* isolate = info.GetIsolate();
  // The test sees the truncated number, so 0.5 becomes 0 and is refused, while 1.9 is recorded as
  // 1. A value above the histogram's own highest is no error here; if the histogram refuses it, it
  // counts as exceeding.
  if (!ReadInt64(isolate->GetCurrentContext(), info[0], &value) || value < 1) {
    isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kOutOfRange,
                                           "The value of \"val\" is out of range. It must be >= 1 "
                                           "and <= 2 ** 63 - 1."));
    return;
  }
  core->Record(value);
}

void RecordSinceLast(const Info& info) {
  HistogramCore* core = CoreOf<ValueHistogram>(info);
  if (core == nullptr) return;
  HistogramCore::Lock lock(core);
  core->RecordDeltaLocked();
}

void Add(const Info& info) {
  HistogramCore* core = CoreOf<ValueHistogram>(info);
  if (core == nullptr) return;
  auto* other = BindingObject::Unwrap<ValueHistogram>(info[0]);
  CHECK_ARG_IF(info, 0, other != nullptr, "RecordableHistogram");
  // No lock may be held here, since HistogramCore::Add takes both. Passing the histogram itself is
  // allowed.
  info.GetReturnValue().Set(static_cast<double>(core->Add(*other->core())));
}

TimerHistogram* TimerOf(const Info& info) {
  return BindingObject::Unwrap<TimerHistogram>(info.This());
}

void Start(const Info& info) {
  // The argument is coerced to a boolean, so start() without one keeps the earlier values.
  if (TimerHistogram* timer = TimerOf(info)) timer->Start(info[0]->BooleanValue(info.GetIsolate()));
}

void Stop(const Info& info) {
  if (TimerHistogram* timer = TimerOf(info)) timer->Stop();
}

// Only this class lets script supply values; a timer histogram is filled by its timer alone.
const BindingMember kValueHistogramMembers[] = {
    BindingInclude(kReads<ValueHistogram>),
    {"reset", Reset<ValueHistogram>},
    {"record", Record},
    {"recordSinceLast", RecordSinceLast},
    {"add", Add},
};

const BindingMember kTimerHistogramMembers[] = {
    BindingInclude(kReads<TimerHistogram>),
    {"reset", Reset<TimerHistogram>},
    {"start", Start},
    {"stop", Stop},
};

// Keeps the class template in the environment, where Deserialize looks for it when a histogram
// arrives in a message.
void KeepValueHistogramTemplate(Environment* env, engine::Local<engine::FunctionTemplate> tmpl) {
  env->set_histogram_template(tmpl);
}

}  // namespace

StrongRef HistogramTransferData::Deserialize(Environment* env,
                                             engine::Local<engine::Context> context) {
  // The performance binding keeps the template once it is loaded here.
  engine::Local<engine::FunctionTemplate> tmpl = env->histogram_template();
  // An environment can receive a histogram without having loaded the binding; the template is then
  // made here.
  if (tmpl.IsEmpty()) tmpl = MakeClassTemplate(env, kValueHistogramClass);
  engine::Local<engine::Object> object;
  if (!tmpl->InstanceTemplate()->NewInstance(context).ToLocal(&object)) return StrongRef();
  // The core is copied rather than moved out, so the same message data can be deserialized more
  // than once.
  return StrongRef(new ValueHistogram(env, object, core_));
}

const BindingClass kValueHistogramClass = {
    "ValueHistogram",       BindingObject::ClassTemplate, NewValueHistogram, kValueHistogramMembers,
    {},                     1,                            KeepValueHistogramTemplate};
// There is no constructor callback: instances come from NewLoopDelayHistogram.
const BindingClass kTimerHistogramClass = {
    "TimerHistogram", LoopHandleWrap::ClassTemplate, nullptr, kTimerHistogramMembers};

// Has to run before NewLoopDelayHistogram, which checks that the template is there. Nothing is put
// on the target object.
void InstallTimerHistogramClass(Environment* env, engine::Local<engine::Object>) {
  env->set_timer_histogram_template(MakeClassTemplate(env, kTimerHistogramClass));
}

void PushTimerHistogramExternals(ExternalRefRegistry* registry) {
  kTimerHistogramClass.PushExternals(registry);
}

engine::MaybeLocal<engine::Object> NewLoopDelayHistogram(Environment* env, int32_t interval_ms) {
  // libuv takes a repeat of 0 to mean a timer that fires once, which would never give a second
  // firing to measure against.
  CHECK_GT(interval_ms, 0);
  engine::Local<engine::FunctionTemplate> tmpl = env->timer_histogram_template();
  CHECK(!tmpl.IsEmpty());
  engine::Local<engine::Object> object;
  if (!tmpl->InstanceTemplate()->NewInstance(env->context()).ToLocal(&object)) {
    return engine::MaybeLocal<engine::Object>();
  }
  // The histogram is returned stopped; no sample is taken until its start method is called.
  new TimerHistogram(env, object, interval_ms, RecordLoopDelaySample, kLoopDelayOptions);
  return object;
}

}  // namespace fesk
