// The terminal binding "tty_wrap" and TtyWrap, a stream over a libuv TTY
// handle for a descriptor that is a terminal.
//
//   TTY(fd, ctx)               a stream class; when libuv refuses the
//                              descriptor, ctx gets errno, code, message
//                              and syscall and the object is already closed
//     getWindowSize(out)       out[0] columns, out[1] rows; 0 or a negative
//                              libuv code (out untouched then)
//     setRawMode(flag)         0 or a negative libuv code
//   isTTY(fd)                  whether the descriptor is a terminal
//
// Methods on an object whose native side is gone give UV_EBADF, and so do
// they on an object whose descriptor libuv refused: its handle was never
// set up, and asking libuv about it would read a descriptor it never had.
//
// Easy to get wrong: construction over a bad descriptor must not throw
// (script reads the error from ctx) and must leave no live handle behind:
// the wrapper is marked closed at once, so it is neither closed through
// libuv nor counted among the loop's handles.
#include <uv.h>

#include "core/assert.h"
#include "core/binding.h"
#include "core/binding_methods.h"
#include "core/environment.h"
#include "core/uv_error_fields.h"
#include "net/uv_stream_wrap.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

class TtyWrap final : public UvStreamWrap {
 public:
  TtyWrap(Environment* env, engine::Local<engine::Object> object, int fd, int* init_err)
      : UvStreamWrap(env, object, reinterpret_cast<uv_stream_t*>(&handle_), PROVIDER_TTY) {
    *init_err = uv_tty_init(env->event_loop(), &handle_, fd, 0);
    set_fd(fd);
    initialized_ = *init_err == 0;
    if (!initialized_) {
      // What the stream layer still reads of a refused handle.
      handle_.write_queue_size = 0;
      MarkClosed();
    }
  }

  void MemoryInfo(MemoryGraph*) const override {}
  const char* MemoryInfoName() const override { return "TTYWrap"; }
  size_t SelfSize() const override { return sizeof(*this); }

  static void New(const Info& info) {
    Environment* env = GetCallerEnvironment(info);
    CHECK_ARG_IF(info, 0, info[0]->IsInt32() && info[0].As<engine::Int32>()->Value() >= 0,
                 "file descriptor");
    const int32_t fd = info[0].As<engine::Int32>()->Value();
    int err = 0;
    new TtyWrap(env, info.This(), fd, &err);
    if (err != 0) {
      SetUvErrorFields(env->context(), info[1], err, "uv_tty_init", nullptr, nullptr, nullptr);
      info.GetReturnValue().SetUndefined();
    }
  }

  static void GetWindowSize(const Info& info) {
    TtyWrap* wrap = Receiver(info);
    if (wrap == nullptr) return;
    CHECK_ARG(info, 0, IsArray);
    int width;
    int height;
    int err = uv_tty_get_winsize(&wrap->handle_, &width, &height);
    if (err == 0) {
      engine::Isolate* isolate = info.GetIsolate();
      engine::Local<engine::Context> context = wrap->env()->context();
      engine::Local<engine::Object> out = info[0].As<engine::Object>();
      if (out->CreateDataProperty(context, 0, engine::Integer::New(isolate, width)).IsNothing() ||
          out->CreateDataProperty(context, 1, engine::Integer::New(isolate, height)).IsNothing()) {
        return;
      }
    }
    info.GetReturnValue().Set(err);
  }

  static void SetRawMode(const Info& info) {
    TtyWrap* wrap = Receiver(info);
    if (wrap == nullptr) return;
    info.GetReturnValue().Set(
        uv_tty_set_mode(&wrap->handle_, info[0]->IsTrue() ? UV_TTY_MODE_RAW : UV_TTY_MODE_NORMAL));
  }

  static void IsTty(const Info& info) {
    int32_t fd;
    if (!info[0]->Int32Value(info.GetIsolate()->GetCurrentContext()).To(&fd)) return;
    CHECK_GE(fd, 0);
    info.GetReturnValue().Set(uv_guess_handle(fd) == UV_TTY);
  }

 private:
  static TtyWrap* Receiver(const Info& info) {
    auto* wrap = BindingObject::Unwrap<TtyWrap>(info.Holder());
    if (wrap != nullptr && wrap->initialized_) return wrap;
    info.GetReturnValue().Set(UV_EBADF);
    return nullptr;
  }

  uv_tty_t handle_;
  bool initialized_ = false;
};

const BindingMethod kTtyMethods[] = {
    {"getWindowSize", TtyWrap::GetWindowSize, true},
    {"setRawMode", TtyWrap::SetRawMode},
};

const BindingMethod kMethods[] = {
    {"isTTY", TtyWrap::IsTty, true},
};

void KeepTtyTemplate(Environment* env, engine::Local<engine::FunctionTemplate> tty) {
  env->set_tty_wrap_template(tty);
}

const BindingClass kTtyClass = {"TTY",         UvStreamWrap::ConstructorTemplate,
                                TtyWrap::New,  kTtyMethods,
                                {},            StreamApi::kInternalFieldCount,
                                KeepTtyTemplate};

const BindingMember kMembers[] = {
    BindingInclude(kMethods),
    BindingClassMember(kTtyClass),
};

}  // namespace

FESK_BINDING(tty_wrap, kMembers);

}  // namespace fesk
