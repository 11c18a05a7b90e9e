// The synchronous-spawn binding "spawn_sync": spawn(options) runs a child
// to completion on a private libuv loop and returns
//   {error?, status, signal, output, pid}
// error: the first libuv failure (UV_ETIMEDOUT after the timeout,
// UV_ENOBUFS once the output passed max_buffer), else the first failure of
// a standard-stream pipe, absent when neither happened; status: the exit
// status, null when the child was not started or a signal ended it;
// signal: the ending signal's name or null; output: per stdio entry a
// buffer of what the child wrote to it (null for entries without a
// writable pipe), null when the child was not started; pid: 0 when no
// child was started.
//
// Options, beside those of the child-process binding (file, args, cwd,
// env_pairs, uid, gid, detached, windows_hide, windows_verbatim_arguments,
// where flags here follow truthiness): timeout (milliseconds, 0 none),
// max_buffer (bytes over all pipes together, 0 no limit), kill_signal
// (default SIGTERM), and stdio entries {type: 'ignore'}, {type: 'pipe',
// readable, writable, input} (input a byte view or absent) and {type:
// 'inherit' or 'fd', fd}.
//
// The environment's own loop does not run meanwhile: no timer, immediate
// or callback of script's fires until the child is done. Nothing here runs
// a shell; file and args go to exec as they are.
//
// A child whose options allow it is started by posix_spawn (direct_spawn.h),
// as the child-process binding does, and reaped by a SIGCHLD watcher on the
// private loop; options only libuv's fork carries out (uid, gid, detached)
// go to uv_spawn.
//
// Easy to get wrong: the input is copied before anything else runs, as a
// view script made may keep its bytes inside its object, where a
// collection (a getter of a later option may cause one) moves them. Every
// handle is closed and the private loop run dry before the result is made,
// also after a kill or a failure to start; a loop closed with a handle
// still open is a fault and aborts.
#include <uv.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/assert.h"
#include "core/binding.h"
#include "core/binding_methods.h"
#include "core/environment.h"
#include "core/loop_report.h"
#include "encoding/buffer_helpers.h"
#include "net/stream_api.h"
#include "process/signal_name.h"
#include "subprocess/direct_spawn.h"
#include "subprocess/process_options.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

class SyncSpawnRunner;

struct SyncOutputChunk {
  static constexpr uint32_t kSize = 65536;
  char data[kSize];
  uint32_t used = 0;
};

class SyncStdioPipe {
 public:
  enum State { kUninitialized, kInitialized, kStarted, kClosing, kClosed };

  SyncStdioPipe(SyncSpawnRunner* runner, bool readable, bool writable, std::string input)
      : runner_(runner), readable_(readable), writable_(writable), input_(std::move(input)) {}
  ~SyncStdioPipe() { CHECK(state_ == kUninitialized || state_ == kClosed); }

  int Initialize(uv_loop_t* loop) {
    CHECK_EQ(state_, kUninitialized);
    int err = uv_pipe_init(loop, &pipe_, 0);
    if (err != 0) return err;
    pipe_.data = this;
    state_ = kInitialized;
    return 0;
  }

  int Start();
  void Close() {
    CHECK(state_ == kInitialized || state_ == kStarted);
    uv_close(reinterpret_cast<uv_handle_t*>(&pipe_), [](uv_handle_t* handle) {
      static_cast<SyncStdioPipe*>(handle->data)->state_ = kClosed;
    });
    state_ = kClosing;
  }

  bool writable() const { return writable_; }
  uv_stream_t* stream() { return reinterpret_cast<uv_stream_t*>(&pipe_); }

  size_t OutputLength() const {
    size_t total = 0;
    for (const auto& chunk : chunks_) total += chunk->used;
    return total;
  }
  void CopyOutput(char* out) const {
    // With no output at all `out` may be null, which memcpy may not be
    // given even for zero bytes.
    for (const auto& chunk : chunks_) {
      if (chunk->used == 0) continue;
      memcpy(out, chunk->data, chunk->used);
      out += chunk->used;
    }
  }

 private:
  static void AllocChunk(uv_handle_t* handle, size_t, uv_buf_t* buf) {
    auto* pipe = static_cast<SyncStdioPipe*>(handle->data);
    if (pipe->chunks_.empty() || pipe->chunks_.back()->used == SyncOutputChunk::kSize) {
      pipe->chunks_.push_back(std::make_unique<SyncOutputChunk>());
    }
    SyncOutputChunk* last = pipe->chunks_.back().get();
    *buf = uv_buf_init(last->data + last->used, SyncOutputChunk::kSize - last->used);
  }
  static void OnChunkRead(uv_stream_t* stream, ssize_t nread, const uv_buf_t* buf);
  static void OnWriteDone(uv_write_t* req, int status);
  static void OnShutdownDone(uv_shutdown_t* req, int status);

  SyncSpawnRunner* const runner_;
  const bool readable_;
  const bool writable_;
  const std::string input_;
  std::vector<std::unique_ptr<SyncOutputChunk>> chunks_;
  uv_pipe_t pipe_;
  uv_write_t write_req_;
  uv_shutdown_t shutdown_req_;
  State state_ = kUninitialized;
};

class SyncSpawnRunner {
 public:
  enum State { kUninitialized, kInitialized, kHandlesClosed };

  explicit SyncSpawnRunner(Environment* env) : env_(env) {}
  ~SyncSpawnRunner() { CHECK_EQ(state_, kHandlesClosed); }

  // The result object; empty when reading the options threw.
  engine::MaybeLocal<engine::Object> Run(engine::Local<engine::Value> options);

  void SetError(int error) {
    if (error_ == 0) error_ = error;
  }
  void SetPipeError(int error) {
    if (pipe_error_ == 0) pipe_error_ = error;
  }
  // Counts output read; past the limit, the child is killed.
  void AddOutput(size_t length) {
    buffered_output_size_ += length;
    if (max_buffer_ > 0 && static_cast<double>(buffered_output_size_) > max_buffer_) {
      SetError(UV_ENOBUFS);
      KillChild();
    }
  }

 private:
  // 0, a negative libuv code, or Nothing when a getter or conversion threw.
  engine::Maybe<int> ReadOptions(engine::Local<engine::Value> value);
  engine::Maybe<int> ReadStdioList(engine::Local<engine::Value> value);
  engine::Maybe<int> ReadStdioEntry(uint32_t index, engine::Local<engine::Object> entry);
  void Close();
  void ClosePipes();
  void CloseTimer();
  void KillChild();
  engine::Local<engine::Object> MakeResult();
  int Spawn();
  void RecordExit(int64_t exit_status, int term_signal);
  static void OnExit(uv_process_t* process, int64_t exit_status, int term_signal);
  static void OnChildSignal(uv_signal_t* handle, int);
  static void OnKillTimer(uv_timer_t* timer);

  Environment* const env_;
  double max_buffer_ = 0;
  uint64_t timeout_ = 0;
  int kill_signal_ = SIGTERM;
  std::unique_ptr<uv_loop_t> loop_;
  std::vector<uv_stdio_container_t> stdio_;
  std::vector<std::unique_ptr<SyncStdioPipe>> pipes_;
  bool pipes_initialized_ = false;
  uv_process_options_t options_ = {};
  std::string file_;
  SpawnTextList args_;
  SpawnTextList env_pairs_;
  std::string cwd_;
  uv_process_t process_ = {};   // a child spawned by libuv
  uv_signal_t child_exit_ = {};  // the watcher of a child spawned directly
  pid_t pid_ = 0;
  bool killed_ = false;
  uint64_t buffered_output_size_ = 0;
  int64_t exit_status_ = -1;
  int term_signal_ = -1;
  uv_timer_t kill_timer_;
  bool kill_timer_initialized_ = false;
  int error_ = 0;
  int pipe_error_ = 0;
  State state_ = kUninitialized;
};

int SyncStdioPipe::Start() {
  CHECK_EQ(state_, kInitialized);
  state_ = kStarted;
  if (readable_) {
    if (!input_.empty()) {
      uv_buf_t buf = uv_buf_init(const_cast<char*>(input_.data()),
                                 static_cast<unsigned int>(input_.size()));
      int err = uv_write(&write_req_, stream(), &buf, 1, OnWriteDone);
      if (err != 0) return err;
    }
    int err = uv_shutdown(&shutdown_req_, stream(), OnShutdownDone);
    if (err != 0) return err;
  }
  if (writable_) {
    int err = uv_read_start(stream(), AllocChunk, OnChunkRead);
    if (err != 0) return err;
  }
  return 0;
}

void SyncStdioPipe::OnChunkRead(uv_stream_t* stream, ssize_t nread, const uv_buf_t* buf) {
  auto* pipe = static_cast<SyncStdioPipe*>(stream->data);
  if (nread == UV_EOF) return;
  if (nread < 0) {
    CHECK_NE(static_cast<int>(nread), 0);
    pipe->runner_->SetPipeError(static_cast<int>(nread));
    CHECK_NE(pipe->state_, kClosing);
    uv_read_stop(stream);
    return;
  }
  SyncOutputChunk* last = pipe->chunks_.back().get();
  CHECK_EQ(buf->base, last->data + last->used);
  last->used += static_cast<uint32_t>(nread);
  pipe->runner_->AddOutput(static_cast<size_t>(nread));
}

void SyncStdioPipe::OnWriteDone(uv_write_t* req, int status) {
  auto* pipe = static_cast<SyncStdioPipe*>(req->handle->data);
  if (status < 0) pipe->runner_->SetPipeError(status);
}

void SyncStdioPipe::OnShutdownDone(uv_shutdown_t* req, int status) {
  auto* pipe = static_cast<SyncStdioPipe*>(req->handle->data);
  // A child that closed its end early is no failure of ours.
  if (status < 0 && status != UV_ENOTCONN) pipe->runner_->SetPipeError(status);
}

engine::MaybeLocal<engine::Object> SyncSpawnRunner::Run(engine::Local<engine::Value> options) {
  CHECK_EQ(state_, kUninitialized);
  state_ = kInitialized;
  bool threw = false;
  loop_ = std::make_unique<uv_loop_t>();
  int err = uv_loop_init(loop_.get());
  if (err != 0) {
    loop_.reset();
    SetError(err);
  } else {
    [&] {
      if (!ReadOptions(options).To(&err)) {
        threw = true;
        return;
      }
      if (err != 0) return SetError(err);
      if (timeout_ != 0) {
        if ((err = uv_timer_init(loop_.get(), &kill_timer_)) != 0) return SetError(err);
        uv_unref(reinterpret_cast<uv_handle_t*>(&kill_timer_));
        kill_timer_.data = this;
        kill_timer_initialized_ = true;
        if ((err = uv_timer_start(&kill_timer_, OnKillTimer, timeout_, 0)) != 0) {
          return SetError(err);
        }
      }
      if ((err = Spawn()) != 0) return SetError(err);
      for (auto& pipe : pipes_) {
        if (pipe == nullptr) continue;
        if ((err = pipe->Start()) != 0) return SetPipeError(err);
      }
      CHECK_EQ(uv_run(loop_.get(), UV_RUN_DEFAULT), 0);
      CHECK_GE(exit_status_, 0);
    }();
  }
  Close();
  if (threw) return {};
  return MakeResult();
}

engine::Maybe<int> SyncSpawnRunner::ReadOptions(engine::Local<engine::Value> value) {
  if (!value->IsObject()) return engine::Just<int>(UV_EINVAL);
  engine::Local<engine::Object> object = value.As<engine::Object>();
  engine::Local<engine::Context> context = env_->context();
  PerIsolateData* keys = env_->isolate_data();
  engine::Local<engine::Value> field;
  auto get = [&](engine::Local<engine::String> key) {
    return object->Get(context, key).ToLocal(&field);
  };

  if (!get(keys->file_string()) || !SpawnText(context, field, &file_)) {
    return engine::Nothing<int>();
  }
  options_.file = file_.c_str();
  if (!get(keys->args_string())) return engine::Nothing<int>();
  if (!field->IsArray()) return engine::Just<int>(UV_EINVAL);
  if (!args_.Read(context, field.As<engine::Array>())) return engine::Nothing<int>();
  options_.args = args_.pointers();
  if (!get(keys->cwd_string())) return engine::Nothing<int>();
  if (IsSet(field)) {
    if (!SpawnText(context, field, &cwd_)) return engine::Nothing<int>();
    options_.cwd = cwd_.c_str();
  }
  if (!get(keys->env_pairs_string())) return engine::Nothing<int>();
  if (IsSet(field)) {
    if (!field->IsArray()) return engine::Just<int>(UV_EINVAL);
    if (!env_pairs_.Read(context, field.As<engine::Array>())) return engine::Nothing<int>();
    options_.env = env_pairs_.pointers();
  }
  if (!ReadSpawnIds(env_, object, &options_)) return engine::Nothing<int>();

  const struct {
    engine::Local<engine::String> key;
    unsigned int flag;
  } kFlags[] = {
      {keys->detached_string(), UV_PROCESS_DETACHED},
      {keys->windows_hide_string(), UV_PROCESS_WINDOWS_HIDE},
      {keys->windows_verbatim_arguments_string(), UV_PROCESS_WINDOWS_VERBATIM_ARGUMENTS},
  };
  for (const auto& option : kFlags) {
    if (!get(option.key)) return engine::Nothing<int>();
    if (field->BooleanValue(env_->isolate())) options_.flags |= option.flag;
  }
  if (env_->hide_console_windows()) options_.flags |= UV_PROCESS_WINDOWS_HIDE_CONSOLE;

  if (!get(keys->timeout_string())) return engine::Nothing<int>();
  if (IsSet(field)) {
    CHECK(field->IsNumber());
    // A negative timeout wraps to a very long one.
    timeout_ = static_cast<uint64_t>(field->IntegerValue(context).FromJust());
  }
  if (!get(keys->max_buffer_string())) return engine::Nothing<int>();
  if (IsSet(field)) {
    CHECK(field->IsNumber());
    max_buffer_ = field->NumberValue(context).FromJust();
  }
  if (!get(keys->kill_signal_string())) return engine::Nothing<int>();
  if (IsSet(field)) {
    CHECK(field->IsInt32());
    kill_signal_ = field.As<engine::Int32>()->Value();
  }
  if (!get(keys->stdio_string())) return engine::Nothing<int>();
  return ReadStdioList(field);
}

engine::Maybe<int> SyncSpawnRunner::ReadStdioList(engine::Local<engine::Value> value) {
  if (!value->IsArray()) return engine::Just<int>(UV_EINVAL);
  engine::Local<engine::Array> list = value.As<engine::Array>();
  const uint32_t count = list->Length();
  stdio_.assign(count, uv_stdio_container_t{});
  pipes_.clear();
  pipes_.resize(count);
  pipes_initialized_ = true;
  for (uint32_t i = 0; i < count; ++i) {
    engine::Local<engine::Value> entry;
    if (!list->Get(env_->context(), i).ToLocal(&entry)) return engine::Nothing<int>();
    if (!entry->IsObject()) return engine::Just<int>(UV_EINVAL);
    int err;
    if (!ReadStdioEntry(i, entry.As<engine::Object>()).To(&err)) return engine::Nothing<int>();
    if (err < 0) return engine::Just(err);
  }
  options_.stdio = stdio_.data();
  options_.stdio_count = static_cast<int>(count);
  return engine::Just(0);
}

engine::Maybe<int> SyncSpawnRunner::ReadStdioEntry(uint32_t index,
                                                   engine::Local<engine::Object> entry) {
  engine::Local<engine::Context> context = env_->context();
  PerIsolateData* keys = env_->isolate_data();
  CHECK_LT(index, stdio_.size());
  CHECK(pipes_[index] == nullptr);
  engine::Local<engine::Value> type;
  if (!entry->Get(context, keys->type_string()).ToLocal(&type)) return engine::Nothing<int>();
  if (type->StrictEquals(keys->ignore_string())) {
    stdio_[index].flags = UV_IGNORE;
    return engine::Just(0);
  }
  if (type->StrictEquals(keys->pipe_string())) {
    engine::Local<engine::Value> readable;
    engine::Local<engine::Value> writable;
    engine::Local<engine::Value> input;
    if (!entry->Get(context, keys->readable_string()).ToLocal(&readable) ||
        !entry->Get(context, keys->writable_string()).ToLocal(&writable) ||
        !entry->Get(context, keys->input_string()).ToLocal(&input)) {
      return engine::Nothing<int>();
    }
    const bool child_reads = readable->BooleanValue(env_->isolate());
    const bool child_writes = writable->BooleanValue(env_->isolate());
    CHECK(child_reads || child_writes);
    std::string bytes;
    if (child_reads && IsSet(input)) {
      if (!IsBufferView(input)) return engine::Just<int>(UV_EINVAL);
      // Copied now: nothing that may collect runs between the two calls.
      bytes.assign(BufferData(input), BufferLength(input));
    }
    auto pipe = std::make_unique<SyncStdioPipe>(this, child_reads, child_writes, std::move(bytes));
    int err = pipe->Initialize(loop_.get());
    if (err != 0) return engine::Just(err);
    int flags = UV_CREATE_PIPE;
    if (child_reads) flags |= UV_READABLE_PIPE;
    if (child_writes) flags |= UV_WRITABLE_PIPE;
    stdio_[index].flags = static_cast<uv_stdio_flags>(flags);
    stdio_[index].data.stream = pipe->stream();
    pipes_[index] = std::move(pipe);
    return engine::Just(0);
  }
  CHECK(type->StrictEquals(NetName(env_->isolate(), "inherit")) ||
        type->StrictEquals(keys->fd_string()));
  engine::Local<engine::Value> fd;
  if (!entry->Get(context, keys->fd_string()).ToLocal(&fd)) return engine::Nothing<int>();
  stdio_[index].flags = UV_INHERIT_FD;
  stdio_[index].data.fd = fd->Int32Value(context).FromJust();
  return engine::Just(0);
}

// 0 with pid_ set, or the libuv code of the failure.
int SyncSpawnRunner::Spawn() {
  if (CanSpawnDirectly(options_)) {
    // Watching before the child exists, so that its exit cannot be missed.
    CHECK_EQ(uv_signal_init(loop_.get(), &child_exit_), 0);
    child_exit_.data = this;
    CHECK_EQ(uv_signal_start(&child_exit_, OnChildSignal, SIGCHLD), 0);
    const int err = SpawnDirectly(options_, &pid_);
    if (err != 0) uv_close(reinterpret_cast<uv_handle_t*>(&child_exit_), nullptr);
    return err;
  }
  options_.exit_cb = OnExit;
  const int err = uv_spawn(loop_.get(), &process_, &options_);
  if (err != 0) return err;
  process_.data = this;
  pid_ = process_.pid;
  return 0;
}

void SyncSpawnRunner::KillChild() {
  if (killed_) return;
  killed_ = true;
  if (exit_status_ < 0 && pid_ > 0) {
    // Until its exit is recorded the child is not reaped, so its pid is
    // still its own.
    int err = uv_kill(pid_, kill_signal_);
    if (err < 0 && err != UV_ESRCH) {
      SetError(err);
      uv_kill(pid_, SIGKILL);
    }
  }
  ClosePipes();
  CloseTimer();
}

void SyncSpawnRunner::RecordExit(int64_t exit_status, int term_signal) {
  if (exit_status < 0) {
    SetError(static_cast<int>(exit_status));
  } else {
    exit_status_ = exit_status;
    term_signal_ = term_signal;
  }
}

void SyncSpawnRunner::OnExit(uv_process_t* process, int64_t exit_status, int term_signal) {
  uv_close(reinterpret_cast<uv_handle_t*>(process), nullptr);
  static_cast<SyncSpawnRunner*>(process->data)->RecordExit(exit_status, term_signal);
}

// Every child's exit wakes the watcher; it waits for its own.
void SyncSpawnRunner::OnChildSignal(uv_signal_t* handle, int) {
  auto* runner = static_cast<SyncSpawnRunner*>(handle->data);
  int64_t exit_status;
  int term_signal;
  if (!ReapDirectChild(runner->pid_, &exit_status, &term_signal)) return;
  uv_close(reinterpret_cast<uv_handle_t*>(handle), nullptr);
  runner->RecordExit(exit_status, term_signal);
}

void SyncSpawnRunner::OnKillTimer(uv_timer_t* timer) {
  auto* runner = static_cast<SyncSpawnRunner*>(timer->data);
  runner->SetError(UV_ETIMEDOUT);
  runner->KillChild();
}

void SyncSpawnRunner::ClosePipes() {
  CHECK_LT(state_, kHandlesClosed);
  if (!pipes_initialized_) return;
  CHECK(loop_ != nullptr);
  for (auto& pipe : pipes_) {
    if (pipe != nullptr) pipe->Close();
  }
  pipes_initialized_ = false;
}

void SyncSpawnRunner::CloseTimer() {
  CHECK_LT(state_, kHandlesClosed);
  if (!kill_timer_initialized_) return;
  CHECK_NE(timeout_, 0u);
  CHECK(loop_ != nullptr);
  uv_ref(reinterpret_cast<uv_handle_t*>(&kill_timer_));
  uv_close(reinterpret_cast<uv_handle_t*>(&kill_timer_), nullptr);
  kill_timer_initialized_ = false;
}

void SyncSpawnRunner::Close() {
  CHECK_LT(state_, kHandlesClosed);
  if (loop_ != nullptr) {
    ClosePipes();
    CloseTimer();
    for (uv_handle_t* child : {reinterpret_cast<uv_handle_t*>(&process_),
                               reinterpret_cast<uv_handle_t*>(&child_exit_)}) {
      if (child->type != UV_UNKNOWN_HANDLE && !uv_is_closing(child)) uv_close(child, nullptr);
    }
    CHECK_EQ(uv_run(loop_.get(), UV_RUN_DEFAULT), 0);
    CloseLoopOrReportHandles(loop_.get());
    loop_.reset();
  } else {
    CHECK(!pipes_initialized_);
    CHECK(!kill_timer_initialized_);
  }
  state_ = kHandlesClosed;
}

engine::Local<engine::Object> SyncSpawnRunner::MakeResult() {
  engine::Isolate* isolate = env_->isolate();
  engine::EscapableHandleScope scope(isolate);
  engine::Local<engine::Context> context = env_->context();
  PerIsolateData* keys = env_->isolate_data();
  engine::Local<engine::Object> result = engine::Object::New(isolate);
  auto set = [&](engine::Local<engine::String> key, engine::Local<engine::Value> value) {
    CHECK(result->CreateDataProperty(context, key, value).FromMaybe(false));
  };
  const int error = error_ != 0 ? error_ : pipe_error_;
  if (error != 0) set(NetName(isolate, "error"), engine::Integer::New(isolate, error));
  if (exit_status_ >= 0 && term_signal_ <= 0) {
    set(keys->status_string(), engine::Number::New(isolate, static_cast<double>(exit_status_)));
  } else {
    set(keys->status_string(), engine::Null(isolate));
  }
  if (term_signal_ > 0) {
    set(keys->signal_string(),
        engine::String::NewFromUtf8(isolate, SignalName(term_signal_)).ToLocalChecked());
  } else {
    set(keys->signal_string(), engine::Null(isolate));
  }
  if (exit_status_ >= 0) {
    engine::Local<engine::Array> output = engine::Array::New(isolate, static_cast<int>(pipes_.size()));
    for (uint32_t i = 0; i < pipes_.size(); ++i) {
      const SyncStdioPipe* pipe = pipes_[i].get();
      engine::Local<engine::Value> value = engine::Null(isolate);
      if (pipe != nullptr && pipe->writable()) {
        engine::Local<engine::Uint8Array> buffer;
        CHECK(BufferAllocate(env_, pipe->OutputLength()).ToLocal(&buffer));
        pipe->CopyOutput(BufferData(buffer));
        value = buffer;
      }
      CHECK(output->CreateDataProperty(context, i, value).FromMaybe(false));
    }
    set(keys->output_string(), output);
  } else {
    set(keys->output_string(), engine::Null(isolate));
  }
  set(keys->pid_string(), engine::Number::New(isolate, pid_));
  return scope.Escape(result);
}

void SpawnAndWait(const Info& info) {
  Environment* env = GetCallerEnvironment(info);
  env->PrintSyncCallStack();
  engine::Local<engine::Object> result;
  SyncSpawnRunner runner(env);
  if (runner.Run(info[0]).ToLocal(&result)) info.GetReturnValue().Set(result);
}


const BindingMember kMembers[] = {
    {"spawn", SpawnAndWait},
};

}  // namespace

FESK_BINDING(spawn_sync, kMembers);

}  // namespace fesk
