// StatWatcher of the "fs" binding: watches a path by polling its status at
// an interval (libuv's fs-poll) and reports each change to the object's
// onchange(status, records), where records is the binding's shared stat
// array holding the new status in its first record and the previous one in
// the second. fs.watchFile is built on it.
//
//   new StatWatcher(bigint)       records as BigInts when bigint is true
//   start(path, interval)         0 or a negative libuv code
//   close(), ref(), unref(), hasRef()   of the handle base
//
// Easy to get wrong: the shared array is the same one stat calls fill, so
// script must copy both records out before it makes another call; and the
// watcher holds the binding data (which owns the arrays) for as long as it
// lives. A second start on a watcher already polling is refused with
// EBUSY here (the built-in script never does it) rather than reaching
// libuv, which would replace the path silently.
#include <uv.h>

#include "core/assert.h"
#include "core/binding_methods.h"
#include "core/environment.h"
#include "core/loop_handle_wrap.h"
#include "fs/fs_binding.h"
#include "fs/fs_file_handle.h"
#include "fs/fs_request.h"
#include "core/external_refs.h"

namespace fesk {
namespace fs {

namespace {

constexpr char kClassName[] = "StatWatcher";

class StatWatcher final : public LoopHandleWrap {
 public:
  StatWatcher(FsBindingData* data, engine::Local<engine::Object> object, bool use_bigint)
      : LoopHandleWrap(data->env(), object, reinterpret_cast<uv_handle_t*>(&handle_),
                       PROVIDER_STATWATCHER),
        use_bigint_(use_bigint),
        binding_data_(data) {
    CHECK_EQ(uv_fs_poll_init(data->env()->event_loop(), &handle_), 0);
  }

  static void New(const Info& info) {
    FsBindingData* data = FsBindingData::Get(GetCallerEnvironment(info));
    CHECK_NOT_NULL(data);
    new StatWatcher(data, info.This(), info[0]->IsTrue());
  }

  static void Start(const Info& info) {
    CHECK_ARG_COUNT(info, 2);
    auto* self = BindingObject::Unwrap<StatWatcher>(info.Holder());
    if (self == nullptr || !self->IsAlive()) return;
    PathArg path(info, 0);
    CHECK_ARG(info, 1, IsUint32);
    if (uv_is_active(reinterpret_cast<uv_handle_t*>(&self->handle_))) {
      info.GetReturnValue().Set(UV_EBUSY);
      return;
    }
    const int err = uv_fs_poll_start(&self->handle_, OnChange, *path,
                                     info[1].As<engine::Uint32>()->Value());
    if (err != 0) info.GetReturnValue().Set(err);
  }

  void MemoryInfo(MemoryGraph*) const override {}
  const char* MemoryInfoName() const override { return kClassName; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  static void OnChange(uv_fs_poll_t* handle, int status, const uv_stat_t* previous,
                       const uv_stat_t* current) {
    auto* self = static_cast<StatWatcher*>(static_cast<LoopHandleWrap*>(handle->data));
    Environment* env = self->env();
    engine::Isolate* isolate = env->isolate();
    engine::HandleScope scope(isolate);
    engine::Context::Scope context_scope(env->context());
    if (!self->has_object()) return;
    FsBindingData* data = self->binding_data_.get_as<FsBindingData>();
    engine::Local<engine::Value> records;
    if (self->use_bigint_) {
      WriteStatRecord(&data->bigint_stat_array(), 0, current);
      WriteStatRecord(&data->bigint_stat_array(), kStatRecordFieldCount, previous);
      records = data->bigint_stat_array().GetView();
    } else {
      WriteStatRecord(&data->stat_array(), 0, current);
      WriteStatRecord(&data->stat_array(), kStatRecordFieldCount, previous);
      records = data->stat_array().GetView();
    }
    engine::Local<engine::Value> argv[] = {engine::Integer::New(isolate, status), records};
    (void)self->MakeCallbackByKey(env->isolate_data()->onchange_string(), 2, argv);
  }

  uv_fs_poll_t handle_;
  const bool use_bigint_;
  StrongRef binding_data_;
};

const BindingMethod kStatWatcherMethods[] = {
    {"start", StatWatcher::Start},
};

}  // namespace

namespace {

const BindingClass kStatWatcherClass = {kClassName, LoopHandleWrap::ClassTemplate,
                                        StatWatcher::New, kStatWatcherMethods};

const BindingMember kMembers[] = {
    BindingClassMember(kStatWatcherClass),
};

}  // namespace

const BindingTable kStatWatcherMembers = kMembers;

}  // namespace fs
}  // namespace fesk
