// The child-process binding "process_wrap" and ChildProcessWrap: a child
// started through a libuv process handle, its exit reported to script.
//
//   Process()                  a handle class; closed until spawned
//     spawn(options)           0 or a negative libuv code; on success the
//                              object's pid is the child's process id
//     kill(signal)             0 or a negative libuv code
//     onexit(exitStatus, signalName)
//                              called once when the child ends; the signal
//                              name is '' for a normal exit
//   environmentPairs(object)   for the environment's own process.env
//                              object, its variables as 'NAME=value' texts
//                              in the order it lists them, read from the
//                              store without a property lookup each;
//                              undefined for any other object
//
// Options: file (the program, looked up on PATH by libuv), args (the whole
// argument vector, the program's name first; not an array: none), cwd (''
// or absent: the parent's), env_pairs ('NAME=value' texts; absent: the
// parent's environment), uid, gid, detached, windows_hide,
// windows_verbatim_arguments (flags taken only for the value true) and
// stdio: an array of {type, handle, fd} per descriptor, type 'ignore',
// 'pipe' (a new pipe to the given Pipe object), 'overlapped' (the same,
// non-blocking on the child's side), 'wrap' (the child gets the given
// stream's descriptor) or anything else (the child gets descriptor fd).
// A stdio that is not an array gives the child no descriptors of ours (libuv
// opens /dev/null for its first three), and an element that is not an
// object is taken as 'ignore'.
//
// Nothing here runs a shell: file and args go to the system's exec as they
// are, so no text of the caller's is ever parsed as a command line.
//
// A kill before a successful spawn gives UV_ESRCH: the handle has no child
// then, and its process id would be 0, which kill() takes as the parent's
// whole process group. So does a kill after the exit was reported: the
// child has been reaped, and its process id may already be another
// process's.
//
// A child whose options allow it is started by posix_spawn (direct_spawn.h)
// rather than libuv's fork; the handle is then a SIGCHLD watcher that reaps
// that one child, with the same ref, close and exit report as a process
// handle. Options only the fork can carry out (uid, gid, detached) go to
// libuv.
//
// Easy to get wrong: a failed spawn still leaves the handle initialised, so
// the wrapper is marked initialised whatever the result, and script must
// close it either way. A second spawn on the same object is refused: its
// handle is in use.
#include <signal.h>
#include <uv.h>

#include <memory>
#include <string>
#include <vector>

#include "core/assert.h"
#include "core/binding.h"
#include "core/binding_methods.h"
#include "core/coded_errors.h"
#include "core/env_var_store.h"
#include "core/environment.h"
#include "core/loop_handle_wrap.h"
#include "core/value_bytes.h"
#include "net/stream_api.h"
#include "net/uv_stream_wrap.h"
#include "process/signal_name.h"
#include "subprocess/direct_spawn.h"
#include "subprocess/process_options.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

class ChildProcessWrap final : public LoopHandleWrap {
 public:
  ChildProcessWrap(Environment* env, engine::Local<engine::Object> object)
      : LoopHandleWrap(env, object, reinterpret_cast<uv_handle_t*>(&handle_), PROVIDER_PROCESS) {
    MarkClosed();
  }

  void OnClose() override {
    env()->diagnostics().child_watchers.erase(reinterpret_cast<uv_handle_t*>(&handle_));
  }

  void MemoryInfo(MemoryGraph*) const override {}
  const char* MemoryInfoName() const override { return "ProcessWrap"; }
  size_t SelfSize() const override { return sizeof(*this); }

  static void New(const Info& info) {
    new ChildProcessWrap(GetCallerEnvironment(info), info.This());
  }

  static void Spawn(const Info& info) {
    auto* wrap = BindingObject::Unwrap<ChildProcessWrap>(info.Holder());
    if (wrap == nullptr) return;
    int err;
    if (wrap->DoSpawn(info[0]).To(&err)) info.GetReturnValue().Set(err);
  }

  static void Kill(const Info& info) {
    auto* wrap = BindingObject::Unwrap<ChildProcessWrap>(info.Holder());
    if (wrap == nullptr) return;
    CHECK_ARG(info, 0, IsInt32);
    const int signal = info[0].As<engine::Int32>()->Value();
    if (!wrap->running_) {
      info.GetReturnValue().Set(UV_ESRCH);
      return;
    }
    info.GetReturnValue().Set(uv_kill(wrap->pid_, signal));
  }

 private:
  // The libuv code of the spawn; Nothing when reading the options threw.
  engine::Maybe<int> DoSpawn(engine::Local<engine::Value> value) {
    Environment* env = this->env();
    engine::Local<engine::Context> context = env->context();
    PerIsolateData* keys = env->isolate_data();
    engine::Local<engine::Object> object;
    if (!value->ToObject(context).ToLocal(&object)) return engine::Nothing<int>();
    if (spawned_) return engine::Just<int>(UV_EINVAL);
    uv_process_options_t options = {};
    options.exit_cb = OnExit;

    std::string file;
    SpawnTextList args;
    SpawnTextList env_pairs;
    std::string cwd;
    std::vector<uv_stdio_container_t> stdio;
    engine::Local<engine::Value> field;
    if (!ReadSpawnIds(env, object, &options)) return engine::Nothing<int>();

    if (!object->Get(context, keys->file_string()).ToLocal(&field)) return engine::Nothing<int>();
    CHECK(field->IsString());
    if (!SpawnText(context, field, &file)) return engine::Nothing<int>();
    options.file = file.c_str();

    if (!object->Get(context, keys->args_string()).ToLocal(&field)) return engine::Nothing<int>();
    if (field->IsArray()) {
      if (!args.Read(context, field.As<engine::Array>())) return engine::Nothing<int>();
      options.args = args.pointers();
    }

    if (!object->Get(context, keys->cwd_string()).ToLocal(&field)) return engine::Nothing<int>();
    if (field->IsString()) {
      if (!SpawnText(context, field, &cwd)) return engine::Nothing<int>();
      if (!cwd.empty()) options.cwd = cwd.c_str();
    }

    if (!object->Get(context, keys->env_pairs_string()).ToLocal(&field)) {
      return engine::Nothing<int>();
    }
    if (field->IsArray()) {
      if (!env_pairs.Read(context, field.As<engine::Array>())) return engine::Nothing<int>();
      options.env = env_pairs.pointers();
    }

    if (!ReadStdio(object, &stdio)) return engine::Nothing<int>();
    options.stdio = stdio.data();
    options.stdio_count = static_cast<int>(stdio.size());

    const struct {
      engine::Local<engine::String> key;
      unsigned int flag;
    } kFlags[] = {
        {keys->windows_hide_string(), UV_PROCESS_WINDOWS_HIDE},
        {keys->windows_verbatim_arguments_string(), UV_PROCESS_WINDOWS_VERBATIM_ARGUMENTS},
        {keys->detached_string(), UV_PROCESS_DETACHED},
    };
    for (const auto& option : kFlags) {
      if (!object->Get(context, option.key).ToLocal(&field)) return engine::Nothing<int>();
      if (field->IsTrue()) options.flags |= option.flag;
    }
    if (env->hide_console_windows()) options.flags |= UV_PROCESS_WINDOWS_HIDE_CONSOLE;

    int err;
    if (CanSpawnDirectly(options)) {
      // Watching before the child exists, so that its exit cannot be missed.
      CHECK_EQ(uv_signal_init(env->event_loop(), &handle_.child_exit), 0);
      CHECK_EQ(uv_signal_start(&handle_.child_exit, OnChildSignal, SIGCHLD), 0);
      err = SpawnDirectly(options, &pid_);
      if (err != 0) {
        uv_signal_stop(&handle_.child_exit);
      } else {
        env->diagnostics().child_watchers[reinterpret_cast<uv_handle_t*>(&handle_)] = pid_;
      }
    } else {
      err = uv_spawn(env->event_loop(), &handle_.process, &options);
      pid_ = handle_.process.pid;
    }
    MarkInitialized();
    spawned_ = true;
    running_ = err == 0;
    if (err == 0) {
      CHECK_EQ(handle_.process.data, static_cast<LoopHandleWrap*>(this));
      CHECK(this->object()
                ->CreateDataProperty(context, keys->pid_string(),
                                     engine::Integer::New(env->isolate(), pid_))
                .FromMaybe(false));
    }
    return engine::Just(err);
  }

  // False after throwing ERR_INVALID_ARG_TYPE for a stdio entry's `field`.
  [[nodiscard]] static bool ThrowStdioError(Environment* env, const char* field, const char* expected) {
    engine::Isolate* isolate = env->isolate();
    isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kInvalidArgType,
                                           "The stdio entry's %s must be %s", field, expected));
    return false;
  }

  bool ReadStdio(engine::Local<engine::Object> object, std::vector<uv_stdio_container_t>* stdio) {
    Environment* env = this->env();
    engine::Local<engine::Context> context = env->context();
    PerIsolateData* keys = env->isolate_data();
    engine::Local<engine::Value> list;
    if (!object->Get(context, keys->stdio_string()).ToLocal(&list)) return false;
    if (!list->IsArray()) return true;
    const uint32_t count = list.As<engine::Array>()->Length();
    stdio->assign(count, uv_stdio_container_t{});
    engine::Local<engine::String> overlapped = NetName(env->isolate(), "overlapped");
    for (uint32_t i = 0; i < count; ++i) {
      uv_stdio_container_t& container = (*stdio)[i];
      container.flags = UV_IGNORE;
      engine::Local<engine::Value> element;
      if (!list.As<engine::Array>()->Get(context, i).ToLocal(&element)) return false;
      if (!element->IsObject()) continue;
      engine::Local<engine::Object> entry = element.As<engine::Object>();
      engine::Local<engine::Value> type;
      if (!entry->Get(context, keys->type_string()).ToLocal(&type)) return false;
      if (type->StrictEquals(keys->ignore_string())) continue;
      uv_stdio_flags stream_flags;
      if (type->StrictEquals(keys->pipe_string())) {
        stream_flags = static_cast<uv_stdio_flags>(UV_CREATE_PIPE | UV_READABLE_PIPE |
                                                   UV_WRITABLE_PIPE);
      } else if (type->StrictEquals(overlapped)) {
        stream_flags = static_cast<uv_stdio_flags>(UV_CREATE_PIPE | UV_READABLE_PIPE |
                                                   UV_WRITABLE_PIPE | UV_OVERLAPPED_PIPE);
      } else if (type->StrictEquals(keys->wrap_string())) {
        stream_flags = UV_INHERIT_STREAM;
      } else {
        engine::Local<engine::Value> fd;
        if (!entry->Get(context, keys->fd_string()).ToLocal(&fd)) return false;
        if (!fd->IsInt32()) return ThrowStdioError(env, "fd", "an integer");
        container.flags = UV_INHERIT_FD;
        container.data.fd = static_cast<int>(fd->IntegerValue(context).FromJust());
        continue;
      }
      engine::Local<engine::Value> handle;
      if (!entry->Get(context, keys->handle_string()).ToLocal(&handle)) return false;
      UvStreamWrap* stream = BindingObject::Unwrap<UvStreamWrap>(handle);
      if (stream == nullptr || !stream->IsAlive() || stream->IsClosing()) {
        return ThrowStdioError(env, "handle", "an open stream handle");
      }
      container.flags = stream_flags;
      container.data.stream = stream->stream();
    }
    return true;
  }

  static void OnExit(uv_process_t* process, int64_t exit_status, int term_signal) {
    auto* wrap = static_cast<ChildProcessWrap*>(static_cast<LoopHandleWrap*>(process->data));
    CHECK_NOT_NULL(wrap);
    wrap->ReportExit(exit_status, term_signal);
  }

  // Every child's exit wakes every watcher; each asks for its own child.
  static void OnChildSignal(uv_signal_t* handle, int) {
    auto* wrap = static_cast<ChildProcessWrap*>(static_cast<LoopHandleWrap*>(handle->data));
    CHECK_NOT_NULL(wrap);
    int64_t exit_status;
    int term_signal;
    if (!ReapDirectChild(wrap->pid_, &exit_status, &term_signal)) return;
    uv_signal_stop(handle);
    wrap->ReportExit(exit_status, term_signal);
  }

  void ReportExit(int64_t exit_status, int term_signal) {
    running_ = false;
    Environment* env = this->env();
    engine::Isolate* isolate = env->isolate();
    engine::HandleScope scope(isolate);
    engine::Context::Scope context_scope(env->context());
    engine::Local<engine::Value> argv[] = {
        engine::Number::New(isolate, static_cast<double>(exit_status)),
        engine::String::NewFromOneByte(isolate,
                                       reinterpret_cast<const uint8_t*>(SignalName(term_signal)))
            .ToLocalChecked()};
    (void)MakeCallbackByKey(env->isolate_data()->onexit_string(), 2, argv);
  }

  union {
    uv_process_t process;     // spawned by libuv
    uv_signal_t child_exit;   // spawned directly
  } handle_;
  pid_t pid_ = 0;
  bool spawned_ = false;  // the handle is in use, whether or not a child started
  bool running_ = false;  // spawned, and its exit not reported yet
};

void EnvironmentPairs(const engine::FunctionCallbackInfo<engine::Value>& info) {
  Environment* env = GetCallerEnvironment(info);
  engine::Local<engine::Object> object = env->env_vars_object();
  if (object.IsEmpty() || !info[0]->StrictEquals(object)) return;
  const std::shared_ptr<EnvVarStore>& store = env->env_vars();
  std::vector<std::string> pairs;
  for (const auto& [name, value] : store->Entries()) pairs.push_back(name + "=" + value);
  engine::Local<engine::Array> array;
  if (StringVectorToArray(env->context(), pairs, info.GetIsolate()).ToLocal(&array)) {
    info.GetReturnValue().Set(array);
  }
}

const BindingMethod kProcessMethods[] = {
    {"spawn", ChildProcessWrap::Spawn},
    {"kill", ChildProcessWrap::Kill},
};

const BindingClass kProcessClass = {"Process", LoopHandleWrap::ClassTemplate,
                                    ChildProcessWrap::New, kProcessMethods};

const BindingMember kMembers[] = {
    BindingClassMember(kProcessClass),
    {"environmentPairs", EnvironmentPairs, true},
};

}  // namespace

FESK_BINDING(process_wrap, kMembers);

}  // namespace fesk
