// The request classes, the stat record, the synchronous form and the shared
// completions; see fs_request.h.
//
// FsPromiseReq comes in two kinds, by the array its stat result goes into
// (Float64 or BigInt64). It keeps its resolver in a persistent handle rather
// than on its script object: nothing in script needs to see it. A promise
// request is finished (settled, or at tear-down given up) before it is
// deleted; deleting an unfinished one is a fault of this file.
#include "fs/fs_request.h"

#include <algorithm>
#include <cstring>

#include "core/assert.h"
#include "core/binding_methods.h"
#include "core/environment.h"
#include "core/script_call_scope.h"
#include "encoding/byte_encoding.h"
#include "fs/mkdir.h"
#include "process/system_errors.h"

namespace fesk {
namespace fs {

namespace {

constexpr char kCallbackReqClassName[] = "FsCallbackReq";
constexpr char kPromiseReqClassName[] = "FsPromiseReq";
constexpr char kPromiseMarkerName[] = "promiseMarker";
constexpr char kPromiseMarkerDescription[] = "fs promise request";
constexpr char kErrorKey[] = "error";
constexpr char kCountArgName[] = "bytes";
// The field of a callback request that holds the completion its constructor
// was given: read there, it costs a fraction of a property look-up.
constexpr int kCompletionField = 1;

// The cache behind kFsSyncTrace: TraceBegin passes it to CachedCategoryFlag together with the
// category's name.
TraceSiteSlot fs_sync_site;

// Meant for short fixed names. A failed allocation ends the process in ToLocalChecked instead of
// coming back to the caller.
engine::Local<engine::String> Key(engine::Isolate* isolate, const char* text) {
  return engine::String::NewFromUtf8(isolate, text, engine::NewStringType::kInternalized)
      .ToLocalChecked();
}

// The stat record's numbers in order, each in its two forms.
template <typename Store>
void ForEachStatField(const uv_stat_t* s, Store store) {
  // The order here is the record's layout: these ten take indices 0 to 9, then each time takes
  // two, seconds before nanoseconds. So the access time is at 10 and 11, and the birth time's
  // nanoseconds are at 17. Moving a field moves it for whoever reads the record by index.
  const uint64_t unsigned_fields[] = {s->st_dev,     s->st_mode, s->st_nlink, s->st_uid,
                                      s->st_gid,     s->st_rdev, s->st_blksize, s->st_ino,
                                      s->st_size,    s->st_blocks};
  size_t i = 0;
  for (uint64_t value : unsigned_fields) store.Unsigned(i++, value);
  const uv_timespec_t* times[] = {&s->st_atim, &s->st_mtim, &s->st_ctim, &s->st_birthtim};
  for (const uv_timespec_t* time : times) {
    // Times go through the signed form because a time before 1970 has negative seconds.
    store.Signed(i++, static_cast<int64_t>(time->tv_sec));
    store.Signed(i++, static_cast<int64_t>(time->tv_nsec));
  }
}

class FsCallbackReq final : public FsReq {
 public:
  FsCallbackReq(FsBindingData* data, engine::Local<engine::Object> object, bool use_bigint)
      : FsReq(data, object, PROVIDER_FSREQCALLBACK, use_bigint) {}

  void Reject(engine::Local<engine::Value> error) override { Deliver(1, error); }

  // Undefined stands for a call with no result, as AfterNoArgs passes it: the completion then gets
  // the single argument null. Any other value, null included, arrives as the second argument after
  // a null error.
  void Resolve(engine::Local<engine::Value> value) override {
    if (value->IsUndefined()) {
      Deliver(1, engine::Null(env()->isolate()));
    } else {
      Deliver(2, value);
    }
  }

  // The numbers go into an array owned by the binding data, not by this request, so the next
  // callback stat of the same kind overwrites them. That works because Resolve calls the
  // completion at once; a completion that wants the numbers later has to copy them.
  void ResolveStat(const uv_stat_t* stat) override {
    FsBindingData* data = binding_data();
    if (use_bigint()) {
      WriteStatRecord(&data->bigint_stat_array(), 0, stat);
      Resolve(data->bigint_stat_array().GetView());
    } else {
      WriteStatRecord(&data->stat_array(), 0, stat);
      Resolve(data->stat_array().GetView());
    }
  }

  // Nothing to hand back from the method itself: the outcome reaches script through Deliver.
  void SetReturnValue(const Info&) override {}

  const char* MemoryInfoName() const override { return kCallbackReqClassName; }

 private:
  // (error) or (null, value), to the completion the constructor was given,
  // else to the object's `oncomplete` function if it has one.
  void Deliver(int argc, engine::Local<engine::Value> value) {
    // Once script may not be entered, the outcome is dropped without a word; the completion is not
    // called.
    if (!env()->may_call_into_script()) return;
    engine::Isolate* isolate = env()->isolate();
    engine::Local<engine::Value> argv[2];
    if (argc == 1) {
      argv[0] = value;
    } else {
      argv[0] = engine::Null(isolate);
      argv[1] = value;
    }
    engine::Local<engine::Object> self = object();
    // The field holds a function only if the constructor was given one as its second argument.
    // Otherwise the look-up of `oncomplete` happens at delivery, so script may set that property
    // after making the request.
    engine::Local<engine::Value> completion = self->GetInternalField(kCompletionField);
    if (completion->IsFunction()) {
      (void)MakeCallbackOn(self, completion.As<engine::Function>(), argc, argv);
      return;
    }
    (void)MakeCallbackByKey(env()->isolate_data()->oncomplete_string(), argc, argv);
  }
};

// Each promise request has a stat array of its own. Promise reactions run after Settle has
// returned from resolving, by which time another stat could have overwritten a shared array.
template <typename StatArray>
class FsPromiseReq final : public FsReq {
 public:
  FsPromiseReq(FsBindingData* data, engine::Local<engine::Object> object, bool use_bigint,
               engine::Local<engine::Promise::Resolver> resolver)
      : FsReq(data, object, PROVIDER_FSREQPROMISE, use_bigint),
        resolver_(data->env()->isolate(), resolver),
        stats_(data->env()->isolate(), kStatRecordFieldCount) {}

  // Settle is the one place that sets finished_, so a request deleted without Reject or Resolve
  // having been called stops the process here rather than leaving a promise pending unnoticed.
  ~FsPromiseReq() override { CHECK(finished_); }

  void Reject(engine::Local<engine::Value> error) override { Settle(false, error); }
  void Resolve(engine::Local<engine::Value> value) override { Settle(true, value); }

  void ResolveStat(const uv_stat_t* stat) override {
    WriteStatRecord(&stats_, 0, stat);
    Resolve(stats_.GetView());
  }

  // Gives the calling method the promise to return. The resolver stays in this request, so the
  // promise can be fetched before or after the call is sent.
  void SetReturnValue(const Info& info) override {
    info.GetReturnValue().Set(resolver_.Get(env()->isolate())->GetPromise());
  }

  void MemoryInfo(MemoryGraph* graph) const override {
    FsReq::MemoryInfo(graph);
    graph->TrackSharedArray("stats", stats_);
  }
  const char* MemoryInfoName() const override { return kPromiseReqClassName; }

 private:
  void Settle(bool fulfil, engine::Local<engine::Value> value) {
    // Set before the scope can fail: at tear-down the early return below leaves the promise
    // unsettled, yet the destructor's check must still pass.
    finished_ = true;
    engine::Isolate* isolate = env()->isolate();
    engine::HandleScope scope(isolate);
    ScriptCallScope call_scope(this);
    if (call_scope.failed()) return;
    engine::Local<engine::Promise::Resolver> resolver = resolver_.Get(isolate);
    engine::Local<engine::Context> context = env()->context();
    // Settling fails only while execution is being terminated.
    (void)(fulfil ? resolver->Resolve(context, value) : resolver->Reject(context, value));
  }

  // A Global rather than a Local, since the resolver must outlive the handle scope of the method
  // that started the call.
  engine::Global<engine::Promise::Resolver> resolver_;
  StatArray stats_;
  bool finished_ = false;
};

// Returns null if the engine cannot make the object or the resolver. Both are made before the
// request is allocated, so a failure leaves no unfinished request for the destructor's check to
// trip over.
FsReq* NewPromiseReq(FsBindingData* data, bool use_bigint) {
  Environment* env = data->env();
  engine::Local<engine::Context> context = env->context();
  engine::Local<engine::Object> object;
  engine::Local<engine::Promise::Resolver> resolver;
  if (!env->fs_req_template()->InstanceTemplate()->NewInstance(context).ToLocal(&object) ||
      !engine::Promise::Resolver::New(context).ToLocal(&resolver)) {
    return nullptr;
  }
  FsReq* req;
  // The array type and the flag passed on to FsReq have to agree; this branch is where both are
  // chosen.
  if (use_bigint) {
    req = new FsPromiseReq<SharedBigInt64Array>(data, object, true, resolver);
  } else {
    req = new FsPromiseReq<SharedFloat64Array>(data, object, false, resolver);
  }
  req->MakeWeak();
  return req;
}

// Every asynchronous call makes a request: with a prototype that cannot be
// replaced, `new` finds it without a property look-up.
void SetUpPromiseReqClass(Environment*, engine::Local<engine::FunctionTemplate> tmpl) {
  tmpl->ReadOnlyPrototype();
}
void SetUpCallbackReqClass(Environment* env, engine::Local<engine::FunctionTemplate> tmpl) {
  tmpl->ReadOnlyPrototype();
  env->set_fs_callback_req_template(tmpl);
}

}  // namespace

const SyncTraceCategory kFsSyncTrace = {"fesk.fs.sync", &fs_sync_site};

// `offset` counts array elements, not bytes. A double holds integers exactly only up to 2^53, so a
// larger inode number is rounded: 9007199254740993 is stored as 9007199254740992. The BigInt form
// below keeps such values.
void WriteStatRecord(SharedFloat64Array* array, size_t offset, const uv_stat_t* stat) {
  struct {
    double* out;
    void Unsigned(size_t i, uint64_t value) { out[i] = static_cast<double>(value); }
    void Signed(size_t i, int64_t value) { out[i] = static_cast<double>(value); }
  } store{array->data() + offset};
  // Checked before the first store, since the writes go through a bare pointer with no bounds of
  // their own.
  CHECK_LE(offset + kStatRecordFieldCount, array->Length());
  ForEachStatField(stat, store);
}

void WriteStatRecord(SharedBigInt64Array* array, size_t offset, const uv_stat_t* stat) {
  struct {
    int64_t* out;
    // Keeps all 64 bits but reads them as signed: a field of 2^64 - 1 is stored as -1.
    void Unsigned(size_t i, uint64_t value) { out[i] = static_cast<int64_t>(value); }
    void Signed(size_t i, int64_t value) { out[i] = value; }
  } store{array->data() + offset};
  CHECK_LE(offset + kStatRecordFieldCount, array->Length());
  ForEachStatField(stat, store);
}

// True for whole numbers in the range where a double represents each integer exactly. A BigInt is
// not a Number and gives false.
bool IsSafeInteger(engine::Local<engine::Value> value) {
  if (!value->IsNumber()) return false;
  constexpr double kMaxSafeInteger = 9007199254740991.0;
  double number = value.As<engine::Number>()->Value();
  // The self-comparison rejects NaN. The range test must come before the cast, because converting
  // a double that does not fit int64_t is undefined. The round trip then rejects fractions: 1.5
  // becomes 1, which differs.
  return number == number && number >= -kMaxSafeInteger && number <= kMaxSafeInteger &&
         number == static_cast<double>(static_cast<int64_t>(number));
}

// Anything that is not a safe integer, such as null or 1.5, becomes -1, which libuv's reads and
// writes take as "use the file's current position". No error is raised for it.
int64_t GetPositionArg(engine::Local<engine::Value> value) {
  return IsSafeInteger(value) ? static_cast<int64_t>(value.As<engine::Number>()->Value()) : -1;
}

// ---- FsReq ------------------------------------------------------------------

FsReq::FsReq(FsBindingData* data, engine::Local<engine::Object> object,
             AsyncProviderType provider, bool use_bigint)
    : RequestWrap(data->env(), object, provider), use_bigint_(use_bigint), binding_data_(data) {}

FsReq::~FsReq() = default;

// Keeps a copy of a call's second path, which Proceed puts into the error. The extra byte is for
// the terminator. Setting it twice on one request is a fault and stops the process.
void FsReq::SetDestination(const char* dest, size_t length) {
  CHECK(!has_destination_);
  destination_.Resize(length + 1);
  memcpy(destination_.out(), dest, length);
  destination_.SetLengthAndTerminate(length);
  has_destination_ = true;
}

// Lends the destination's storage as a text buffer, so a request cannot hold both: whatever
// destination was there is given up. Only the length and terminator are set; the caller fills the
// `length` bytes before them.
char* FsReq::TextBuffer(size_t length) {
  has_destination_ = false;
  destination_.Resize(length + 1);
  destination_.SetLengthAndTerminate(length);
  return destination_.out();
}

// Borrows the view's memory for as long as the request lives and returns the start of the borrowed
// data; `offset` is not added to it. `filled` says that the call writes into the view. Views must
// be held in the order their buffers are given to libuv, since WriteBackViews shares out the byte
// count in that order.
char* FsReq::HoldView(engine::Local<engine::Value> view, bool filled, size_t offset,
                     size_t length) {
  CHECK(view->IsArrayBufferView());
  const HeldRange range{filled, offset, length};
  // libuv only writes into a view that it fills, and WriteBackViews puts
  // back only the bytes it read.
  const engine::BufferBorrow::Use use =
      filled ? engine::BufferBorrow::Use::kFill : engine::BufferBorrow::Use::kReadWrite;
  // The first view is stored in the request itself, so a call with one buffer needs no further
  // allocation. Later borrows are each allocated separately and so do not move when the vector
  // grows.
  if (!first_view_.has_value()) {
    first_view_.emplace(env()->isolate(), view.As<engine::ArrayBufferView>(), use);
    first_view_range_ = range;
    return reinterpret_cast<char*>(first_view_->data());
  }
  more_views_.push_back(HeldView{std::make_unique<engine::BufferBorrow>(
                                     env()->isolate(), view.As<engine::ArrayBufferView>(), use),
                                 range});
  return reinterpret_cast<char*>(more_views_.back().borrow->data());
}

// Shares `count` transferred bytes over the views in order. With filled ranges of 4 and 10 bytes
// and a count of 6, the first gets 4 bytes back and the second 2. An error code or zero, or a
// request without views, changes nothing.
void FsReq::WriteBackViews(int64_t count) {
  if (count <= 0 || !first_view_.has_value()) return;
  uint64_t left = static_cast<uint64_t>(count);
  auto write_back = [&left](engine::BufferBorrow& borrow, const HeldRange& range) {
    const size_t length = static_cast<size_t>(std::min<uint64_t>(left, range.length));
    // A range that was only read from still uses up its part of the count, but nothing is copied
    // back to it.
    if (range.filled) borrow.WriteBack(range.offset, length);
    left -= length;
  };
  write_back(*first_view_, first_view_range_);
  for (const HeldView& view : more_views_) {
    if (left == 0) break;
    write_back(*view.borrow, view.range);
  }
}

void FsReq::MemoryInfo(MemoryGraph* graph) const {
  if (continuation_ != nullptr) graph->TrackField("continuation", continuation_.get());
}

// The result and `*req` must both be looked at. False means the object was refused; true with a
// null `*req` is what a value that is neither an object nor the promise marker gives.
bool GetFsReq(const Info& info, int index, FsReq** req, bool use_bigint) {
  engine::Local<engine::Value> value = info[index];
  *req = nullptr;
  if (value->IsObject()) {
    // A request object serves one call: one already sent (in flight, or
    // done and gone) is refused like any other object.
    *req = BindingObject::Unwrap<FsReq>(value);
    CHECK_ARG_IF(info, index, *req != nullptr && (*req)->req()->data == nullptr,
                 "unused FSReqCallback", false);
    return true;
  }
  if (!value->IsSymbol()) return true;
  Environment* env = GetCallerEnvironment(info);
  // Compared by identity: another symbol, even one with the same description, does not ask for a
  // promise.
  if (value->StrictEquals(env->fs_promise_marker())) {
    FsBindingData* data = FsBindingData::Get(env);
    CHECK_NOT_NULL(data);
    *req = NewPromiseReq(data, use_bigint);
  }
  return true;
}

void CallbackReqConstructor(const Info& info) {
  FsBindingData* data = FsBindingData::Get(GetCallerEnvironment(info));
  CHECK_NOT_NULL(data);
  // Only the value `true` itself selects BigInt; other truthy values give the Float64 form.
  auto* req = new FsCallbackReq(data, info.This(), info[0]->IsTrue());
  if (info[1]->IsFunction()) info.This()->SetInternalField(kCompletionField, info[1]);
  req->MakeWeak();
}

namespace {

const BindingClass kCallbackReqClass = {kCallbackReqClassName,
                                        AsyncResourceWrap::ClassTemplate,
                                        CallbackReqConstructor,
                                        {},
                                        {},
                                        kCompletionField + 1,
                                        SetUpCallbackReqClass};
// Made for the promise API, not offered to script.
const BindingClass kPromiseReqClass = {
    kPromiseReqClassName, AsyncResourceWrap::ClassTemplate, nullptr, {}, {}, 1,
    SetUpPromiseReqClass};

void InstallPromiseRequests(Environment* env, engine::Local<engine::Object> target) {
  engine::Isolate* isolate = env->isolate();
  env->set_fs_req_template(MakeClassTemplate(env, kPromiseReqClass));
  // A new symbol for each environment, stored there and put on the binding object. Script passes
  // it where a callback request would go, and GetFsReq then makes a promise request.
  engine::Local<engine::Symbol> marker =
      engine::Symbol::New(isolate, Key(isolate, kPromiseMarkerDescription));
  env->set_fs_promise_marker(marker);
  CHECK(target->Set(env->context(), Key(isolate, kPromiseMarkerName), marker).FromMaybe(false));
}

const BindingMember kMembers[] = {
    BindingClassMember(kCallbackReqClass),
    BindingInstall(InstallPromiseRequests),
};

}  // namespace

const BindingTable kRequestMembers = kMembers;

// ---- FsReqAfterScope --------------------------------------------------------

FsReqAfterScope::FsReqAfterScope(FsReq* wrap, uv_fs_t* req)
    : wrap_(wrap),
      req_(req),
      ref_(wrap),
      handle_scope_(wrap->env()->isolate()),
      context_scope_(wrap->env()->context()) {
  // The scope must be opened with the wrapper's own request, because Clear frees the one and
  // detaches the other as a pair.
  CHECK_EQ(wrap->req(), req);
}

// Clear runs in the destructor's body, so ref_ and both scopes are still held while it works on
// wrap_.
FsReqAfterScope::~FsReqAfterScope() { Clear(); }

// Runs once, whether Reject or the destructor gets here first. After uv_fs_req_cleanup the
// request's path and ptr are gone, so a completion must have read them before.
void FsReqAfterScope::Clear() {
  if (cleared_) return;
  cleared_ = true;
  uv_fs_req_cleanup(req_);
  wrap_->Detach();
  wrap_->EndFlight();
}

// False means the request has already been rejected and cleared; the completion then has nothing
// left to do but return.
bool FsReqAfterScope::Proceed() {
  if (req_->result >= 0) return true;
  if (!wrap_->env()->may_call_into_script()) {
    // Tear-down: nobody will see the error; only finish the request.
    Reject(engine::Undefined(isolate()));
    return false;
  }
  // The error must be built before Reject is called, as it reads req_->path, which Clear frees.
  engine::Local<engine::Value> error =
      MakeUvError(isolate(), static_cast<int>(req_->result), wrap_->syscall(), nullptr,
                  req_->path, wrap_->destination());
  Reject(error);
  return false;
}

// Clearing comes first so that script run by the rejection finds the request's memory released and
// its flight over.
void FsReqAfterScope::Reject(engine::Local<engine::Value> error) {
  Clear();
  wrap_->Reject(error);
}

// ---- FsSyncReq --------------------------------------------------------------

FsSyncReq::FsSyncReq(Environment* env, const Info& info, int context_index,
                     const SyncTraceCategory& trace)
    : env_(env), trace_(trace) {
  // The destructor cleans up the request even if no call was ever made with it; zeroed pointers
  // give it nothing to free.
  memset(&req_, 0, sizeof(req_));
  // On this path a TypeError is thrown and context_ stays empty. The caller has to stop there,
  // since SetUvError and SetError would use the empty handle.
  if (!info[context_index]->IsObject()) {
    ThrowArgumentTypeError(info.GetIsolate(), context_index, "Object");
    return;
  }
  context_ = info[context_index].As<engine::Object>();
}

// Frees what the call left in the request, so text or entries read from it must be copied or
// converted before this object goes.
FsSyncReq::~FsSyncReq() { uv_fs_req_cleanup(&req_); }

// A failure is not thrown here but written onto the caller's context object, as the libuv code
// (negative, for instance UV_ENOENT) and the name of the call.
void FsSyncReq::SetUvError(int code, const char* syscall) {
  engine::Isolate* isolate = env_->isolate();
  engine::Local<engine::Context> context = env_->context();
  PerIsolateData* data = env_->isolate_data();
  // The context object is the caller's: one that refuses the properties (a
  // frozen object, a proxy that throws) loses the error or leaves its own
  // exception pending, as any store into it would.
  if (context_
          ->CreateDataProperty(context, data->errno_string(), engine::Integer::New(isolate, code))
          .IsNothing()) {
    return;
  }
  (void)context_->CreateDataProperty(context, data->syscall_string(), Key(isolate, syscall));
}

// For a failure that already exists as a script value and has no libuv code; it goes under a
// property of its own.
void FsSyncReq::SetError(engine::Local<engine::Value> error) {
  (void)context_->CreateDataProperty(env_->context(), Key(env_->isolate(), kErrorKey), error);
}

void FsSyncReq::TraceBegin(const char* name) {
  const uint8_t* flag = CachedCategoryFlag(trace_.slot, trace_.name);
  if (!TraceCategoryRecords(flag)) return;
  // Remembered only when a begin event is emitted, so TraceEnd cannot emit an end without its
  // begin when recording starts in the middle of a call.
  trace_flag_ = flag;
  EmitTraceEvent(kTracePhaseBegin, flag, name, nullptr, 0, 0, kTraceEventFlagNone);
}

void FsSyncReq::TraceEnd(const char* name, bool counted, int64_t result) {
  // Recording may also have stopped since the begin, so the flag is read again.
  if (trace_flag_ == nullptr || !TraceCategoryRecords(trace_flag_)) return;
  TracingController* controller = CurrentTraceController();
  if (controller == nullptr) return;
  if (!counted) {
    EmitTraceEvent(kTracePhaseEnd, trace_flag_, name, nullptr, 0, 0, kTraceEventFlagNone);
    return;
  }
  const char* names[1] = {kCountArgName};
  const uint8_t types[1] = {kTraceArgTypeInteger};
  // A negative result keeps its bit pattern in the cast; the integer type given above tells how to
  // read it.
  const uint64_t values[1] = {static_cast<uint64_t>(result)};
  std::unique_ptr<TraceStructuredValue> structured[2];
  controller->AddTraceEvent(kTracePhaseEnd, trace_flag_, name, nullptr, 0, 0, 1, names, types,
                            values, structured, kTraceEventFlagNone);
}

// ---- Completions ------------------------------------------------------------

void AfterNoArgs(uv_fs_t* req) {
  FsReqAfterScope after(FsReq::From(req), req);
  if (after.Proceed()) after.wrap()->Resolve(engine::Undefined(after.isolate()));
}

void AfterInteger(uv_fs_t* req) {
  FsReq* wrap = FsReq::From(req);
  FsReqAfterScope after(wrap, req);
  // Done before Resolve, so that script which closes the descriptor in its completion finds it
  // already tracked. A failed call has no descriptor to track.
  if (wrap->track_descriptor() && req->result >= 0) {
    wrap->env()->TrackFd(static_cast<int>(req->result));
  }
  // The bytes must be back in the views before Resolve lets script look at them. After a failure
  // the result is negative and this does nothing.
  wrap->WriteBackViews(req->result);
  if (after.Proceed()) {
    wrap->Resolve(engine::Number::New(after.isolate(), static_cast<double>(req->result)));
  }
}

void AfterStat(uv_fs_t* req) {
  FsReqAfterScope after(FsReq::From(req), req);
  // The stat buffer lies within the request, which is cleared only when `after` goes out of scope,
  // so it is still valid here.
  if (after.Proceed()) after.wrap()->ResolveStat(&req->statbuf);
}

void AfterResultText(uv_fs_t* req) {
  FsReqAfterScope after(FsReq::From(req), req);
  if (!after.Proceed()) return;
  engine::Local<engine::Value> error;
  engine::Local<engine::Value> text;
  // Turns the C string libuv left in `ptr` into a script value while the request still owns it. If
  // that fails, the call itself succeeded but the request is rejected with the encoding error,
  // through the scope so that it is cleared first.
  if (EncodeCString(after.isolate(), static_cast<const char*>(req->ptr), after.wrap()->encoding(),
                    &error)
          .ToLocal(&text)) {
    after.wrap()->Resolve(text);
  } else {
    after.Reject(error);
  }
}

}  // namespace fs
}  // namespace fesk
