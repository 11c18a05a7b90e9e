// Methods on open descriptors: open, close, read and write (one view, a list
// of views, or a string in an encoding), ftruncate, fdatasync, fsync, and
// sendFile, a copy from one descriptor to another that stays in the kernel.
// Positions are signed 64-bit byte offsets; -1 is the descriptor's current
// position.
//
// The ranges of reads and writes are checked against the view before any
// byte is touched (a range outside it throws ERR_OUT_OF_RANGE): offset <= view length and length <= what is left after
// the offset (an empty range is allowed for both). Asynchronous calls borrow
// the views' bytes for the request's life (reads write a borrowed copy back
// before the result is delivered); synchronous calls take the data pointers
// after the last engine call that could move them.
//
// Easy to get wrong: writeText sizes its text before it looks at the
// request slot, because sizing may throw, and a promise request that is made
// must be settled.
#include <sys/sendfile.h>
#include <uv.h>

#include <cerrno>
#include <vector>

#include "core/assert.h"
#include "core/binding_methods.h"
#include "core/coded_errors.h"
#include "core/environment.h"
#include "encoding/buffer_helpers.h"
#include "encoding/byte_encoding.h"
#include "encoding/encoding_names.h"
#include "fs/fs_methods.h"
#include "fs/fs_request.h"

namespace fesk {
namespace fs {

namespace {

constexpr char kReadSyscall[] = "read";
constexpr char kWriteSyscall[] = "write";

// The byte range [offset, offset + length) of the view of argument
// `view_index`, with offset and length from the two arguments after it.
struct ViewRange {
  size_t offset;
  size_t length;
};

// Answers false with ERR_INVALID_ARG_TYPE or ERR_OUT_OF_RANGE pending when
// the arguments do not describe a range inside a real view: the script half
// checks them first, and a miss there must not become an abort.
[[nodiscard]] bool ViewRangeArgs(const Info& info, int view_index, ViewRange* range) {
  engine::Isolate* isolate = info.GetIsolate();
  engine::Local<engine::Value> view = info[view_index];
  if (!view->IsArrayBufferView() || !IsSafeInteger(info[view_index + 1]) ||
      !info[view_index + 2]->IsInt32()) {
    ThrowArgumentTypeError(isolate, view_index, "ArrayBufferView, offset, length");
    return false;
  }
  const size_t view_length = BufferLength(view);
  const int64_t offset = static_cast<int64_t>(info[view_index + 1].As<engine::Number>()->Value());
  const int32_t length = info[view_index + 2].As<engine::Int32>()->Value();
  if (offset < 0 || static_cast<uint64_t>(offset) > view_length || length < 0 ||
      static_cast<uint64_t>(length) > view_length - offset) {
    isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kOutOfRange,
                                           "The range %d..+%d is outside the view's %u bytes",
                                           offset, length, view_length));
    return false;
  }
  *range = {static_cast<size_t>(offset), static_cast<size_t>(length)};
  return true;
}

// One view's range, for libuv.
uv_buf_t Buf(char* data, const ViewRange& range) {
  return uv_buf_init(data == nullptr ? nullptr : data + range.offset,
                     static_cast<unsigned int>(range.length));
}

// read and writeBytes.
template <typename Fn>
void OneViewCall(const Info& info, const char* syscall, bool fills, Fn fn, int64_t position) {
  uv_file fd;
  if (!Int32Arg(info, 0, &fd)) return;
  ViewRange range;
  if (!ViewRangeArgs(info, 1, &range)) return;
  FsReq* req;
  if (!GetFsReq(info, 5, &req)) return;
  if (req != nullptr) {
    uv_buf_t buf = Buf(req->HoldView(info[1], fills, range.offset, range.length), range);
    FsAsyncCall(info, req, syscall, kUtf8, AfterInteger, fn, fd, &buf, 1u, position);
    return;
  }
  FsSyncReq sync(GetCallerEnvironment(info), info, 6);
  uv_buf_t buf = Buf(BufferData(info[1]), range);
  info.GetReturnValue().Set(sync.CallCounted(syscall, fn, fd, &buf, 1u, position));
}

// readVector and writeVector: every view of the array in argument 1, whole.
template <typename Fn>
void VectorCall(const Info& info, const char* syscall, bool fills, Fn fn) {
  engine::Local<engine::Context> context = info.GetIsolate()->GetCurrentContext();
  CHECK_ARG_COUNT(info, 3);
  uv_file fd;
  if (!Int32Arg(info, 0, &fd)) return;
  // The script half passes a fresh array of views; anything else (a proxy,
  // an element getter) throws rather than aborts.
  CHECK_ARG(info, 1, IsArray);
  engine::Local<engine::Array> array = info[1].As<engine::Array>();
  const int64_t position = GetPositionArg(info[2]);
  const uint32_t count = array->Length();
  std::vector<engine::Local<engine::Value>> views(count);
  for (uint32_t i = 0; i < count; ++i) {
    if (!array->Get(context, i).ToLocal(&views[i])) return;
    if (!views[i]->IsArrayBufferView()) {
      ThrowArgumentTypeError(info.GetIsolate(), 1, "Array of ArrayBufferView");
      return;
    }
  }
  std::vector<uv_buf_t> bufs(count);
  FsReq* req;
  if (!GetFsReq(info, 3, &req)) return;
  if (req != nullptr) {
    for (uint32_t i = 0; i < count; ++i) {
      const ViewRange whole{0, BufferLength(views[i])};
      bufs[i] = Buf(req->HoldView(views[i], fills, whole.offset, whole.length), whole);
    }
    FsAsyncCall(info, req, syscall, kUtf8, AfterInteger, fn, fd, bufs.data(), count, position);
    return;
  }
  FsSyncReq sync(GetCallerEnvironment(info), info, 4);
  // Every view gets its buffer object first: making one may collect, and
  // would move the bytes behind pointers already taken.
  for (engine::Local<engine::Value> view : views) (void)view.As<engine::ArrayBufferView>()->Buffer();
  for (uint32_t i = 0; i < count; ++i) {
    bufs[i] = Buf(BufferData(views[i]), {0, BufferLength(views[i])});
  }
  info.GetReturnValue().Set(sync.CallCounted(syscall, fn, fd, bufs.data(), count, position));
}

}  // namespace

void Open(const Info& info) {
  Environment* env = GetCallerEnvironment(info);
  CHECK_ARG_COUNT(info, 3);
  PathArg path(info, 0);
  int32_t flags, mode;
  if (!Int32Arg(info, 1, &flags) || !Int32Arg(info, 2, &mode)) return;
  FsReq* req;
  if (!GetFsReq(info, 3, &req)) return;
  if (req != nullptr) {
    req->set_track_descriptor(true);
    FsAsyncCall(info, req, "open", kUtf8, AfterInteger, uv_fs_open, *path, flags, mode);
    return;
  }
  FsSyncReq sync(env, info, 4);
  const int result = sync.Call("open", uv_fs_open, *path, flags, mode);
  if (result >= 0) env->TrackFd(result);
  info.GetReturnValue().Set(result);
}

void Close(const Info& info) {
  CHECK_ARG_COUNT(info, 2);
  uv_file fd;
  if (!Int32Arg(info, 0, &fd)) return;
  // Forgotten first: a close that fails still leaves the descriptor unusable.
  GetCallerEnvironment(info)->UntrackFd(fd);
  FsPlainCall(info, 1, "close", AfterNoArgs, uv_fs_close, fd);
}

void Read(const Info& info) {
  CHECK_ARG_COUNT(info, 5);
  int64_t position;
  if (IsSafeInteger(info[4])) {
    position = static_cast<int64_t>(info[4].As<engine::Number>()->Value());
  } else {
    CHECK_ARG(info, 4, IsBigInt);
    position = info[4].As<engine::BigInt>()->Int64Value();
  }
  OneViewCall(info, kReadSyscall, true, uv_fs_read, position);
}

void ReadVector(const Info& info) { VectorCall(info, kReadSyscall, true, uv_fs_read); }

void WriteBytes(const Info& info) {
  CHECK_ARG_COUNT(info, 4);
  OneViewCall(info, kWriteSyscall, false, uv_fs_write, GetPositionArg(info[4]));
}

void WriteVector(const Info& info) { VectorCall(info, kWriteSyscall, false, uv_fs_write); }

void WriteText(const Info& info) {
  engine::Isolate* isolate = info.GetIsolate();
  CHECK_ARG_COUNT(info, 4);
  uv_file fd;
  if (!Int32Arg(info, 0, &fd)) return;
  CHECK_ARG(info, 1, IsString);
  engine::Local<engine::String> text = info[1].As<engine::String>();
  const int64_t position = GetPositionArg(info[2]);
  const ByteEncoding encoding = ParseEncodingArg(isolate, info[3], kUtf8);
  size_t bound;
  if (!EncodedStorageSize(isolate, text, encoding).To(&bound)) return;
  FsReq* req;
  if (!GetFsReq(info, 4, &req)) return;
  if (req != nullptr) {
    char* bytes = req->TextBuffer(bound);
    uv_buf_t buf = uv_buf_init(bytes, static_cast<unsigned int>(
                                          WriteString(isolate, bytes, bound, text, encoding)));
    FsAsyncCall(info, req, kWriteSyscall, encoding, AfterInteger, uv_fs_write, fd, &buf, 1u,
                position);
    return;
  }
  FsSyncReq sync(GetCallerEnvironment(info), info, 5);
  InlineBuffer<char, 64> bytes(bound + 1);
  const size_t length = WriteString(isolate, bytes.out(), bound, text, encoding);
  bytes.SetLengthAndTerminate(length);
  uv_buf_t buf = uv_buf_init(bytes.out(), static_cast<unsigned int>(length));
  info.GetReturnValue().Set(sync.CallCounted(kWriteSyscall, uv_fs_write, fd, &buf, 1u, position));
}

void FTruncate(const Info& info) {
  CHECK_ARG_COUNT(info, 3);
  uv_file fd;
  if (!Int32Arg(info, 0, &fd)) return;
  CHECK_ARG_IF(info, 1, IsSafeInteger(info[1]), "integer");
  const int64_t length = static_cast<int64_t>(info[1].As<engine::Number>()->Value());
  FsPlainCall(info, 2, "ftruncate", AfterNoArgs, uv_fs_ftruncate, fd, length);
}

void FDataSync(const Info& info) {
  CHECK_ARG_COUNT(info, 2);
  uv_file fd;
  if (!Int32Arg(info, 0, &fd)) return;
  FsPlainCall(info, 1, "fdatasync", AfterNoArgs, uv_fs_fdatasync, fd);
}

void FSync(const Info& info) {
  CHECK_ARG_COUNT(info, 2);
  uv_file fd;
  if (!Int32Arg(info, 0, &fd)) return;
  FsPlainCall(info, 1, "fsync", AfterNoArgs, uv_fs_fsync, fd);
}

namespace {

// sendfile(2) in the shape of libuv's file calls, for the pool. libuv's
// own uv_fs_sendfile tries copy_file_range first and, when that refuses
// (an out file that is not a regular file on the same file system, such as
// /dev/null), falls back to reads and writes of 8 KiB: 131,072 calls a GiB.
// sendfile takes any out file but one in append mode or a terminal. One
// call, which may copy less than asked; the request is left as libuv's
// synchronous form leaves one, for uv_fs_req_cleanup.
int SendFileCall(uv_loop_t* loop, uv_fs_t* req, uv_file out, uv_file in, int64_t position,
                 size_t length, uv_fs_cb cb) {
  req->type = UV_FS;
  req->fs_type = UV_FS_SENDFILE;
  req->loop = loop;
  req->path = nullptr;
  req->new_path = nullptr;
  req->ptr = nullptr;
  req->bufs = nullptr;
  req->cb = cb;
  off_t offset = static_cast<off_t>(position);
  ssize_t copied;
  do {
    copied = sendfile(out, in, &offset, length);
  } while (copied < 0 && errno == EINTR);
  req->result = copied < 0 ? -errno : copied;
  return static_cast<int>(req->result);
}

}  // namespace

// sendFile(out fd, in fd, in position, length, req): up to `length` bytes
// of the in file from the position (its own position left as it was) to
// the out file at its position, copied by the kernel; the request gets the
// count copied, 0 at the in file's end. The out file must not be in append
// mode or a terminal (EINVAL).
void SendFile(const Info& info) {
  CHECK_ARG_COUNT(info, 5);
  uv_file out;
  uv_file in;
  if (!Int32Arg(info, 0, &out) || !Int32Arg(info, 1, &in)) return;
  CHECK_ARG_IF(info, 2, IsSafeInteger(info[2]) && info[2].As<engine::Number>()->Value() >= 0,
               "position");
  CHECK_ARG_IF(info, 3, info[3]->IsInt32() && info[3].As<engine::Int32>()->Value() >= 0,
               "length");
  const int64_t position = static_cast<int64_t>(info[2].As<engine::Number>()->Value());
  const size_t length = static_cast<size_t>(info[3].As<engine::Int32>()->Value());
  FsPlainCall(info, 4, "sendfile", AfterInteger, SendFileCall, out, in, position, length);
}

}  // namespace fs
}  // namespace fesk
