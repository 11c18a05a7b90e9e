// libuv's file calls run on the file-system pool (fs_work_pool.h) instead
// of libuv's own: SubmitFsCall(port, ticket, loop, req, cb, fn, args...) is
// libuv's asynchronous form fn(loop, req, args..., cb) with the work done
// by the pool, and DispatchToPool does the same for a request wrapper, in
// the place of RequestWrap::Dispatch. `cb` gets the request as libuv's
// asynchronous form leaves it, and uv_fs_req_cleanup frees what it holds.
//
// The pool thread runs libuv's synchronous form of the call,
// fn(loop, req, args..., nullptr), which does the same work but differs in
// what it copies and frees; the job makes up the difference:
//  - the asynchronous form copies the paths at once, the synchronous one
//    uses the caller's, which may be gone by the time the job runs. The job
//    copies every `const char*` argument (each of libuv's is a path) into
//    one malloc'd block, the second path after the first, as libuv lays out
//    its own copy of two paths; the request's `path` then points there, and
//    once the job has set `cb` (which the synchronous form leaves null),
//    uv_fs_req_cleanup frees it as it frees libuv's own copy. fesk never
//    replaces libuv's allocator, so libuv's free is malloc's. When the call
//    keeps a copy of its own (mkdtemp), the job frees its block;
//  - a read's or write's list of buffers is read by the synchronous form
//    only when it runs: the job keeps a copy of the list;
//  - the asynchronous form refuses some calls before it queues them, and
//    callers rely on the refusal coming back from the call itself (the
//    binding then completes at once, before the method returns).
//    FsCallRefusal makes the same checks here, on the loop thread: a read
//    or write with no buffers, copyfile with flags libuv does not know,
//    readdir of a stream that is closed or has no room for entries, and
//    closedir of no stream. A refusal only the synchronous form found
//    (it cannot allocate) comes back as the request's result;
//  - a job cancelled before it ran never called libuv: its request gets
//    what the asynchronous form sets up before queueing (type, the path
//    copies, the directory stream of readdir and closedir, the callback)
//    and UV_ECANCELED, as libuv's cancellation leaves it.
#ifndef FESK_FS_FS_POOL_CALL_H_
#define FESK_FS_FS_POOL_CALL_H_

#include <uv.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/assert.h"
#include "core/request_wrap.h"
#include "fs/fs_work_pool.h"

namespace fesk {
namespace fs {

namespace pool_call_detail {

template <typename T>
constexpr bool kIsPath = std::is_same_v<T, const char*> || std::is_same_v<T, char*>;
template <typename T>
constexpr bool kIsBufferList = std::is_same_v<T, const uv_buf_t*> || std::is_same_v<T, uv_buf_t*>;

// The type libuv gives a request of `fn`, for a cancelled job that never
// called it; UV_FS_UNKNOWN for a function that is not one of libuv's.
uv_fs_type TypeOfCall(void (*fn)());

template <typename Fn>
uv_fs_type TypeOf(Fn fn) {
  if constexpr (std::is_pointer_v<Fn>) {
    return TypeOfCall(reinterpret_cast<void (*)()>(fn));
  } else {
    return UV_FS_UNKNOWN;
  }
}

template <typename Fn, typename Known>
bool Is(Fn fn, Known known) {
  if constexpr (std::is_same_v<Fn, Known>) {
    return fn == known;
  } else {
    return false;
  }
}

template <size_t I, typename Fn, typename Tuple>
void CheckArgument(Fn fn, const Tuple& list, int* refusal) {
  using Arg = std::tuple_element_t<I, Tuple>;
  if constexpr (kIsBufferList<Arg>) {
    static_assert(I + 1 < std::tuple_size_v<Tuple>, "a buffer list is followed by its length");
    if (std::get<I>(list) == nullptr || std::get<I + 1>(list) == 0) *refusal = UV_EINVAL;
  } else if constexpr (std::is_same_v<Arg, uv_dir_t*>) {
    const uv_dir_t* dir = std::get<I>(list);
    if (dir == nullptr ||
        (Is(fn, &uv_fs_readdir) && (dir->dir == nullptr || dir->dirents == nullptr))) {
      *refusal = UV_EINVAL;
    }
  }
}

template <typename Fn, typename Tuple, size_t... I>
int RefusalOf(Fn fn, const Tuple& list, std::index_sequence<I...>) {
  int refusal = 0;
  (CheckArgument<I>(fn, list, &refusal), ...);
  if constexpr (std::is_same_v<Fn, decltype(&uv_fs_copyfile)>) {
    constexpr int kKnown =
        UV_FS_COPYFILE_EXCL | UV_FS_COPYFILE_FICLONE | UV_FS_COPYFILE_FICLONE_FORCE;
    if (fn == &uv_fs_copyfile && (std::get<2>(list) & ~kKnown) != 0) refusal = UV_EINVAL;
  }
  return refusal;
}

}  // namespace pool_call_detail

// The error with which libuv's asynchronous form would refuse the call
// before queueing it, or 0.
template <typename Fn, typename... Args>
int FsCallRefusal(Fn fn, Args... args) {
  return pool_call_detail::RefusalOf(fn, std::tuple<Args...>(args...),
                                     std::index_sequence_for<Args...>());
}

// One call of `fn` as a pool job.
template <typename Fn, typename... Args>
class FsPoolCall final : public FsWorkJob {
 public:
  FsPoolCall(uv_loop_t* loop, uv_fs_t* req, uv_fs_cb cb, void** ticket, Fn fn, Args... args)
      : loop_(loop), req_(req), cb_(cb), ticket_(ticket), fn_(fn), args_(args...) {
    TakeArguments(std::index_sequence_for<Args...>());
  }
  ~FsPoolCall() override { free(paths_); }

  void Run() override {
    const int result = std::apply(
        [this](auto... args) { return static_cast<int>(fn_(loop_, req_, args..., nullptr)); },
        args_);
    // A refusal before any work leaves the result the call set up, 0.
    if (result < 0 && req_->result == 0) req_->result = result;
    if (req_->path != paths_) free(paths_);
    paths_ = nullptr;
    req_->cb = cb_;
  }

  void Done(int status) override {
    if (status == UV_ECANCELED) SetUpCancelled();
    if (ticket_ != nullptr) *ticket_ = nullptr;
    cb_(req_);
  }

 private:
  template <size_t... I>
  void TakeArguments(std::index_sequence<I...>) {
    size_t length = 0;
    ((length += PathLength<I>()), ...);
    if (length != 0) {
      paths_ = static_cast<char*>(malloc(length));
      CHECK_NOT_NULL(paths_);
    }
    char* out = paths_;
    (TakeArgument<I>(&out), ...);
  }

  template <size_t I>
  size_t PathLength() const {
    if constexpr (pool_call_detail::kIsPath<std::tuple_element_t<I, std::tuple<Args...>>>) {
      return strlen(std::get<I>(args_)) + 1;
    } else {
      return 0;
    }
  }

  template <size_t I>
  void TakeArgument(char** out) {
    using Arg = std::tuple_element_t<I, std::tuple<Args...>>;
    if constexpr (pool_call_detail::kIsPath<Arg>) {
      const size_t length = strlen(std::get<I>(args_)) + 1;
      memcpy(*out, std::get<I>(args_), length);
      if (*out != paths_) second_path_ = *out;
      std::get<I>(args_) = *out;
      *out += length;
    } else if constexpr (pool_call_detail::kIsBufferList<Arg>) {
      const unsigned count = std::get<I + 1>(args_);
      uv_buf_t* copy = bufs_;
      if (count > kInlineBufs) {
        more_bufs_.reset(new uv_buf_t[count]);
        copy = more_bufs_.get();
      }
      memcpy(copy, std::get<I>(args_), count * sizeof(uv_buf_t));
      std::get<I>(args_) = copy;
    } else if constexpr (std::is_same_v<Arg, uv_dir_t*>) {
      dir_ = std::get<I>(args_);
    }
  }

  void SetUpCancelled() {
    req_->type = UV_FS;
    req_->fs_type = pool_call_detail::TypeOf(fn_);
    req_->result = UV_ECANCELED;
    req_->loop = loop_;
    req_->path = paths_;
    req_->new_path = second_path_;
    req_->ptr = dir_;
    req_->bufs = nullptr;
    req_->cb = cb_;
    paths_ = nullptr;
  }

  static constexpr unsigned kInlineBufs = 4;

  uv_loop_t* const loop_;
  uv_fs_t* const req_;
  const uv_fs_cb cb_;
  void** const ticket_;
  Fn fn_;
  std::tuple<Args...> args_;
  // The paths' copies, until the request holds them.
  char* paths_ = nullptr;
  const char* second_path_ = nullptr;
  uv_dir_t* dir_ = nullptr;
  uv_buf_t bufs_[kInlineBufs];
  std::unique_ptr<uv_buf_t[]> more_bufs_;
};

// libuv's asynchronous form of fn(loop, req, args..., cb) on the pool,
// through `port` (the loop's). `*ticket`, when given, holds the job while
// it is outstanding, for CancelFsCall. 0, or libuv's refusal.
template <typename Fn, typename... Args>
int SubmitFsCall(FsWorkPort* port, void** ticket, uv_loop_t* loop, uv_fs_t* req, uv_fs_cb cb,
                 Fn fn, Args... args) {
  CHECK_NOT_NULL(cb);
  if (const int refusal = FsCallRefusal(fn, args...); refusal != 0) return refusal;
  auto* job = new FsPoolCall<Fn, Args...>(loop, req, cb, ticket, fn, args...);
  if (ticket != nullptr) *ticket = job;
  port->Submit(job);
  return 0;
}

// Cancels the job of a ticket filled by SubmitFsCall, if it has not
// started: its request then completes with UV_ECANCELED.
void CancelFsCall(void* job);

// RequestWrap::Dispatch(fn, args..., after) with the call run on the pool.
template <typename Fn, typename... Args>
int DispatchToPool(RequestWrap<uv_fs_t>* wrap, uv_fs_cb after, Fn fn, Args... args) {
  auto* ticket = wrap->ticket();
  auto submit = [&](uv_loop_t* loop, uv_fs_t* req, uv_fs_cb cb) -> int {
    FsWorkPort* port = FsWorkPort::ForEnvironment(wrap->env());
    if (port == nullptr) return UV_ENOMEM;
    ticket->cancel = CancelFsCall;
    return SubmitFsCall(port, &ticket->job, loop, req, cb, fn, args...);
  };
  return wrap->Dispatch(submit, after);
}

}  // namespace fs
}  // namespace fesk

#endif  // FESK_FS_FS_POOL_CALL_H_
