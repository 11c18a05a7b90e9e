// The file-change binding "fs_event_wrap": FSEvent, a handle that watches a
// file or a directory through libuv's fs-event handle (inotify) and calls
// its onchange(status, event type, file name) on the loop thread, the type
// being "rename" or "change" ("" with an error status). fs.watch is built
// on it.
//
//   FSEvent()                  1 internal field; close, hasRef, ref, unref
//     start(path, persistent, recursive, encoding)   0 or a negative libuv code
//     initialized              true while watching (read-only)
//
// Easy to get wrong:
//  - A new wrapper has no libuv handle yet: it counts as closed (outside
//    the environment's handle list) until start, and a start that libuv
//    refuses closes it again at once. A wrapper starts once; a second start
//    answers UV_EBUSY.
//  - A file name that is not valid in the chosen encoding reaches script
//    as its bytes, with the status UV_EINVAL, so no name is ever lost.
//  - libuv watches one directory on Linux: the recursive flag is passed on
//    (libuv refuses it here), and the built-in script watches a tree with a
//    handle per directory.
#include <uv.h>

#include "core/assert.h"
#include "core/binding.h"
#include "core/binding_methods.h"
#include "core/binding_table.h"
#include "core/environment.h"
#include "core/loop_handle_wrap.h"
#include "core/value_bytes.h"
#include "encoding/byte_encoding.h"
#include "encoding/encoding_names.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

constexpr char kClassName[] = "FSEvent";

class FsEventWrap final : public LoopHandleWrap {
 public:
  FsEventWrap(Environment* env, engine::Local<engine::Object> object)
      : LoopHandleWrap(env, object, reinterpret_cast<uv_handle_t*>(&handle_),
                       PROVIDER_FSWATCHER) {
    MarkClosed();
  }

  void MemoryInfo(MemoryGraph*) const override {}
  const char* MemoryInfoName() const override { return "FsEventWrap"; }
  size_t SelfSize() const override { return sizeof(*this); }

  static void New(const Info& info) {
    new FsEventWrap(GetCallerEnvironment(info), info.This());
  }

  static void IsInitialized(const Info& info) {
    auto* wrap = Unwrap<FsEventWrap>(info.Holder());
    info.GetReturnValue().Set(wrap != nullptr && wrap->state() == kInitialized);
  }

  static void Start(const Info& info) {
    auto* wrap = Unwrap<FsEventWrap>(info.Holder());
    if (wrap == nullptr) return;
    CHECK_ARG_IF(info, 0, info[0]->IsString() || info[0]->IsArrayBufferView(),
                 "string or ArrayBufferView");
    if (wrap->started_) {
      info.GetReturnValue().Set(UV_EBUSY);
      return;
    }
    Environment* env = wrap->env();
    ValueBytes path(env->isolate(), info[0]);
    const bool persistent = info[1]->IsTrue();
    const bool recursive = info[2]->IsTrue();
    wrap->encoding_ = ParseEncodingArg(env->isolate(), info[3], kUtf8);

    int err = uv_fs_event_init(env->event_loop(), &wrap->handle_);
    if (err != 0) {
      info.GetReturnValue().Set(err);
      return;
    }
    wrap->started_ = true;
    err = uv_fs_event_start(&wrap->handle_, OnEvent, *path, recursive ? UV_FS_EVENT_RECURSIVE : 0);
    wrap->MarkInitialized();
    if (err != 0) {
      wrap->Close();
      info.GetReturnValue().Set(err);
      return;
    }
    if (!persistent) uv_unref(reinterpret_cast<uv_handle_t*>(&wrap->handle_));
    info.GetReturnValue().Set(0);
  }

 private:
  static void OnEvent(uv_fs_event_t* handle, const char* filename, int events, int status) {
    auto* wrap = static_cast<FsEventWrap*>(static_cast<LoopHandleWrap*>(handle->data));
    Environment* env = wrap->env();
    engine::Isolate* isolate = env->isolate();
    engine::HandleScope scope(isolate);
    engine::Context::Scope context_scope(env->context());
    if (!wrap->has_object()) return;

    // A rename that comes with a change is reported as the rename.
    engine::Local<engine::String> type = engine::String::Empty(isolate);
    if (status == 0) {
      type = (events & UV_RENAME) ? env->isolate_data()->rename_string()
                                  : env->isolate_data()->change_string();
    }
    engine::Local<engine::Value> argv[] = {engine::Integer::New(isolate, status), type,
                                           engine::Null(isolate)};
    if (filename != nullptr) {
      engine::Local<engine::Value> error;
      engine::Local<engine::Value> name;
      if (EncodeCString(isolate, filename, wrap->encoding_, &error).ToLocal(&name)) {
        argv[2] = name;
      } else if (EncodeCString(isolate, filename, kBuffer, &error).ToLocal(&name)) {
        argv[0] = engine::Integer::New(isolate, UV_EINVAL);
        argv[2] = name;
      }
    }
    (void)wrap->MakeCallbackByKey(env->isolate_data()->onchange_string(), 3, argv);
  }

  uv_fs_event_t handle_;
  ByteEncoding encoding_ = kUtf8;
  bool started_ = false;
};

const BindingMember kFsEventMembers[] = {
    {"start", FsEventWrap::Start},
    BindingGetter("initialized", FsEventWrap::IsInitialized, kHiddenReadOnlyMember),
};

const BindingClass kFsEventClass = {kClassName, LoopHandleWrap::ClassTemplate, FsEventWrap::New,
                                    kFsEventMembers};

const BindingMember kMembers[] = {
    BindingClassMember(kFsEventClass),
};

}  // namespace

FESK_BINDING(fs_event_wrap, kMembers);

}  // namespace fesk
