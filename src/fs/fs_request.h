// The one shape every file-system method has, and the requests behind it.
//
// A method's arguments end with a request slot. A request object made by
// script with the FsCallbackReq constructor makes the call asynchronous, with
// the result going to the completion function given to the constructor
// (`new FsCallbackReq(bigint, oncomplete)`), or else to the object's
// `oncomplete` function; the binding's
// `promiseMarker` symbol makes it asynchronous with a promise as the method's
// return value; anything else makes it synchronous, and the next argument is
// then a plain object on which a failure leaves `errno` and `syscall` for
// the script to throw from. A method never throws a file-system error
// itself.
//
// Asynchronous: FsAsyncCall stores the system-call name and encoding, takes
// the in-flight reference (requests are weak until dispatched, so one that
// never is goes with its script object) and hands the embedded uv_fs_t to
// the file-system pool (fs_pool_call.h), which runs libuv's call for it;
// the completion opens an FsReqAfterScope, delivers, and the request is
// deleted when the scope lets go of it. When libuv refuses at once the
// completion runs before the method returns, and a promise call still
// returns its (now rejected) promise. Our own calls in libuv's shape (the
// refusals, and the recursive mkdir, which chains libuv's requests itself)
// are no work for the pool: given as OnLoopThread(fn), they run as they
// are, on the loop thread.
//
// Easy to get wrong:
//  - bytes of a script view must not be read through a raw pointer while a
//    request is in flight: small script-made buffers keep their bytes in
//    their object, where a collection moves them. HoldView borrows them for
//    the request's life (and reads write the borrowed copy back first);
//  - uv_fs_req_cleanup frees the path libuv copied, the names of directory
//    entries and the scandir list: build everything that reads them before
//    FsReqAfterScope::Clear;
//  - a completion can run during tear-down, when script may no longer run:
//    delivery then only finishes the request.
#ifndef FESK_FS_FS_REQUEST_H_
#define FESK_FS_FS_REQUEST_H_

#include <uv.h>

#include <cstring>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "core/assert.h"
#include "core/binding_methods.h"
#include "core/inline_buffer.h"
#include "core/request_wrap.h"
#include "core/trace_events.h"
#include "core/value_bytes.h"
#include "encoding/encoding_id.h"
#include "engine/engine.h"
#include "fs/fs_binding.h"
#include "fs/fs_pool_call.h"

namespace fesk {
namespace fs {

using Info = engine::FunctionCallbackInfo<engine::Value>;

class FsContinuation;

// A path argument's bytes, NUL-terminated: a string's UTF-8 or a view's
// bytes; anything else is a fault of the caller.
class PathArg : public ValueBytes {
 public:
  PathArg(const Info& info, int index) : ValueBytes(info.GetIsolate(), info[index]) {
    CHECK_NOT_NULL(out());
  }
  // A NUL inside the bytes would end the C string early, naming another
  // file.
  bool HasNul() const { return memchr(out(), 0, length()) != nullptr; }
};

// An Int32 argument into *out. -0 passes a script's integer checks but is no
// Int32 to the engine; it is taken as the 0 it equals. Anything else throws
// ERR_INVALID_ARG_TYPE and returns false: the method must then return at
// once, before any request is made.
[[nodiscard]] inline bool Int32Arg(const Info& info, int index, int32_t* out) {
  if (!info[index]->IsInt32() && info[index]->IsNumber() &&
      info[index].As<engine::Number>()->Value() == 0) {
    *out = 0;
    return true;
  }
  CHECK_ARG(info, index, IsInt32, false);
  *out = info[index].As<engine::Int32>()->Value();
  return true;
}

// Writes one stat record at element `offset`: device, mode, link count, user,
// group, special device, block size, file index, size, blocks (unsigned
// 64-bit; in the BigInt64 form as their bit pattern), then access,
// modification, change and birth times as signed seconds and nanoseconds.
void WriteStatRecord(SharedFloat64Array* array, size_t offset, const uv_stat_t* stat);
void WriteStatRecord(SharedBigInt64Array* array, size_t offset, const uv_stat_t* stat);

// A number that is a whole value within +-(2^53-1); never a BigInt.
bool IsSafeInteger(engine::Local<engine::Value> value);
// A file position: the integer when IsSafeInteger, else -1 (current position).
int64_t GetPositionArg(engine::Local<engine::Value> value);

class FsReq : public RequestWrap<uv_fs_t> {
 public:
  FsReq(FsBindingData* data, engine::Local<engine::Object> object, AsyncProviderType provider,
        bool use_bigint);
  ~FsReq() override;

  virtual void Reject(engine::Local<engine::Value> error) = 0;
  virtual void Resolve(engine::Local<engine::Value> value) = 0;
  virtual void ResolveStat(const uv_stat_t* stat) = 0;
  // The method's return value: nothing, or the promise.
  virtual void SetReturnValue(const Info& info) = 0;

  static FsReq* From(uv_fs_t* req) { return static_cast<FsReq*>(RequestWrap::From(req)); }

  void set_syscall(const char* syscall) { syscall_ = syscall; }
  const char* syscall() const { return syscall_; }
  void set_encoding(ByteEncoding encoding) { encoding_ = encoding; }
  ByteEncoding encoding() const { return encoding_; }
  bool use_bigint() const { return use_bigint_; }
  void set_track_descriptor(bool value) { track_descriptor_ = value; }
  bool track_descriptor() const { return track_descriptor_; }
  FsBindingData* binding_data() const { return binding_data_.get_as<FsBindingData>(); }
  std::unique_ptr<FsContinuation>& continuation() { return continuation_; }

  // The second path of a two-path call, named as `dest` in its errors.
  void SetDestination(const char* dest, size_t length);
  const char* destination() const { return has_destination_ ? *destination_ : nullptr; }
  // Room for `length` bytes that live as long as the request (the text of
  // an asynchronous write).
  char* TextBuffer(size_t length);

  // The view's bytes, held still until the request completes. A view that
  // libuv fills (`filled`) from `offset`, up to `length` bytes, gets those
  // bytes of a borrowed copy back.
  char* HoldView(engine::Local<engine::Value> view, bool filled, size_t offset, size_t length);
  // Puts the `count` bytes libuv read into borrowed copies back into their
  // buffers, filling the held ranges in order. Only those: the rest of a
  // copy may be stale, since script or another read may have written there
  // meanwhile.
  void WriteBackViews(int64_t count);
  // Keeps `owner` alive while the request is in flight.
  void KeepAlive(BindingObject* owner) { owner_.Reset(owner); }
  BindingObject* owner() const { return owner_.get(); }

  // The reference that keeps a dispatched request alive until its
  // completion lets go of it.
  void BeginFlight() { in_flight_.Reset(this); }
  void EndFlight() { in_flight_.Reset(); }

  void MemoryInfo(MemoryGraph* graph) const override;
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  std::unique_ptr<FsContinuation> continuation_;
  ByteEncoding encoding_ = kUtf8;
  bool has_destination_ = false;
  const bool use_bigint_;
  bool track_descriptor_ = false;
  const char* syscall_ = nullptr;
  StrongRef binding_data_;
  StrongRef in_flight_;
  StrongRef owner_;
  InlineBuffer<char, 64> destination_;
  struct HeldRange {
    bool filled = false;
    size_t offset = 0;
    size_t length = 0;
  };
  struct HeldView {
    std::unique_ptr<engine::BufferBorrow> borrow;
    HeldRange range;
  };
  // Most calls hold one view: it lives in the request itself, the rest of
  // a vectored call's views apart.
  std::optional<engine::BufferBorrow> first_view_;
  HeldRange first_view_range_;
  std::vector<HeldView> more_views_;
};

// The request of argument `index`: the object's own request, a new promise
// request for the binding's promise marker, or null (a synchronous call);
// false after throwing for an object that is no unused request.
[[nodiscard]] bool GetFsReq(const Info& info, int index, FsReq** req, bool use_bigint = false);

// The scope of a completion: a reference to the request, a handle scope and
// the request's context. Clear (also run at the end) cleans the libuv
// request up and lets the request go: it is deleted when the scope ends.
class FsReqAfterScope {
 public:
  FsReqAfterScope(FsReq* wrap, uv_fs_t* req);
  ~FsReqAfterScope();
  FsReqAfterScope(const FsReqAfterScope&) = delete;
  FsReqAfterScope& operator=(const FsReqAfterScope&) = delete;

  void Clear();
  // True on success; otherwise rejects with the libuv error (system call,
  // path, destination) and returns false.
  bool Proceed();
  // Clears, then rejects with `error`.
  void Reject(engine::Local<engine::Value> error);

  FsReq* wrap() const { return wrap_; }
  uv_fs_t* req() const { return req_; }
  engine::Isolate* isolate() const { return wrap_->env()->isolate(); }

 private:
  FsReq* wrap_;
  uv_fs_t* req_;
  StrongRef ref_;
  engine::HandleScope handle_scope_;
  engine::Context::Scope context_scope_;
  bool cleared_ = false;
};

// The trace categories of synchronous calls, looked up once each.
struct SyncTraceCategory {
  const char* name;
  TraceSiteSlot* slot;
};
extern const SyncTraceCategory kFsSyncTrace;

// The synchronous form: a uv_fs_t on the stack, cleaned up at the end, and
// the context object of argument `context_index` (which must be the last).
// Without one the constructor throws, and Call runs nothing and fails.
class FsSyncReq {
 public:
  FsSyncReq(Environment* env, const Info& info, int context_index,
            const SyncTraceCategory& trace = kFsSyncTrace);
  ~FsSyncReq();
  FsSyncReq(const FsSyncReq&) = delete;
  FsSyncReq& operator=(const FsSyncReq&) = delete;

  // Runs fn(loop, req, args..., no callback) between begin and end trace
  // events named after the system call; a negative result goes onto the
  // context. CallCounted attaches the result to the end event.
  template <typename Fn, typename... Args>
  int Call(const char* syscall, Fn fn, Args... args) {
    return Run(false, syscall, fn, args...);
  }
  template <typename Fn, typename... Args>
  int CallCounted(const char* syscall, Fn fn, Args... args) {
    return Run(true, syscall, fn, args...);
  }

  // Records a failure for the script to throw.
  void SetUvError(int code, const char* syscall);
  void SetError(engine::Local<engine::Value> error);

  uv_fs_t* req() { return &req_; }
  Environment* env() const { return env_; }
  std::unique_ptr<FsContinuation>& continuation() { return continuation_; }

 private:
  template <typename Fn, typename... Args>
  int Run(bool counted, const char* syscall, Fn fn, Args... args) {
    if (context_.IsEmpty()) return UV_EINVAL;
    TraceBegin(syscall);
    env_->PrintSyncCallStack();
    int result = fn(env_->event_loop(), &req_, args..., nullptr);
    TraceEnd(syscall, counted, result);
    if (result < 0) SetUvError(result, syscall);
    return result;
  }
  void TraceBegin(const char* name);
  void TraceEnd(const char* name, bool counted, int64_t result);

  Environment* env_;
  engine::Local<engine::Object> context_;
  const SyncTraceCategory& trace_;
  const uint8_t* trace_flag_ = nullptr;
  uv_fs_t req_;
  std::unique_ptr<FsContinuation> continuation_;
};

// A call that FsDispatch makes on the loop thread instead of the pool.
template <typename Fn>
struct LoopThreadCall {
  Fn fn;
  template <typename... Args>
  int operator()(Args... args) const {
    return fn(args...);
  }
};
template <typename Fn>
LoopThreadCall<Fn> OnLoopThread(Fn fn) {
  return LoopThreadCall<Fn>{fn};
}
template <typename Fn>
struct IsLoopThreadCall : std::false_type {};
template <typename Fn>
struct IsLoopThreadCall<LoopThreadCall<Fn>> : std::true_type {};

// Dispatches `req`: fn(loop, req, args..., trampoline) on the pool (or, for
// OnLoopThread(fn), as it is), with `after` as the completion. The
// dispatch alone, for a request whose call was set up earlier: a refusal
// runs the completion at once.
template <typename Fn, typename... Args>
void FsDispatch(FsReq* req, uv_fs_cb after, Fn fn, Args... args) {
  // The completion may run (and let go of the request) before this returns.
  StrongRef hold(req);
  req->BeginFlight();
  int result;
  if constexpr (IsLoopThreadCall<Fn>::value) {
    result = req->Dispatch(fn.fn, args..., after);
  } else {
    result = DispatchToPool(req, after, fn, args...);
  }
  if (result < 0) {
    // A request refused before libuv set it up (our own refusals) holds
    // whatever the last use left: make the completion's clean-up find
    // nothing to free.
    uv_fs_t* uv_req = req->req();
    uv_req->result = result;
    uv_req->fs_type = UV_FS_UNKNOWN;
    uv_req->path = nullptr;
    uv_req->ptr = nullptr;
    uv_req->bufs = nullptr;
    after(uv_req);
  }
}

template <typename Fn, typename... Args>
void FsAsyncCall(const Info& info, FsReq* req, const char* syscall, ByteEncoding encoding,
                 uv_fs_cb after, Fn fn, Args... args) {
  req->set_syscall(syscall);
  req->set_encoding(encoding);
  StrongRef hold(req);
  FsDispatch(req, after, fn, args...);
  req->SetReturnValue(info);
}

// The whole shape of a method whose synchronous form returns nothing: the
// request of argument `request_index`, or the synchronous call with the
// context object right after it.
template <typename Fn, typename... Args>
void FsPlainCall(const Info& info, int request_index, const char* syscall, uv_fs_cb after, Fn fn,
                 Args... args) {
  FsReq* req;
  if (!GetFsReq(info, request_index, &req)) return;
  if (req != nullptr) {
    FsAsyncCall(info, req, syscall, kUtf8, after, fn, args...);
    return;
  }
  FsSyncReq sync(GetCallerEnvironment(info), info, request_index + 1);
  sync.Call(syscall, fn, args...);
}

// The completions shared by the methods.
void AfterNoArgs(uv_fs_t* req);
void AfterInteger(uv_fs_t* req);
void AfterStat(uv_fs_t* req);
void AfterResultText(uv_fs_t* req);

// The binding's request classes and promise marker.
extern const BindingTable kRequestMembers;
void CallbackReqConstructor(const Info& info);

}  // namespace fs
}  // namespace fesk

#endif  // FESK_FS_FS_REQUEST_H_
