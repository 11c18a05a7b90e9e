// The file-system binding "fs": its per-context data and its table.
//
// The binding object gets the methods of kMethods (fs_methods.h says where
// each lives), statRecordArray and statRecordArrayBigInt (the shared stat
// arrays), the constant statRecordFieldCount, the FsCallbackReq class and
// the promiseMarker symbol, the FsFileHandle class of openAsHandle
// (fs_file_handle.cc) and the StatWatcher class (fs_stat_watcher.cc).
#include "fs/fs_binding.h"

#include <iterator>

#include "core/assert.h"
#include "core/binding.h"
#include "core/binding_methods.h"
#include "core/environment.h"
#include "fs/fs_file_handle.h"
#include "fs/fs_methods.h"
#include "fs/fs_request.h"

namespace fesk {
namespace fs {

namespace {

// The address of this text is the data's key in the binding-data store.
constexpr char kBindingDataKey[] = "fs";

// The installation order, which is also the order of the external list.
const BindingMethod kMethods[] = {
    {"access", Access},
    {"close", Close},
    {"open", Open},
    {"openAsHandle", OpenAsHandle},
    {"read", Read},
    {"readVector", ReadVector},
    {"fdatasync", FDataSync},
    {"fsync", FSync},
    {"rename", Rename},
    {"ftruncate", FTruncate},
    {"sendFile", SendFile},
    {"rmdir", RmDir},
    {"mkdir", MkDir},
    {"scandir", ScanDir},
    {"readPackageDescriptor", ReadPackageDescriptor},
    {"pathKind", PathKind},
    {"stat", Stat},
    {"lstat", LStat},
    {"fstat", FStat},
    {"link", Link},
    {"symlink", Symlink},
    {"readlink", ReadLink},
    {"unlink", Unlink},
    {"writeBytes", WriteBytes},
    {"writeVector", WriteVector},
    {"writeText", WriteText},
    {"realpath", RealPath},
    {"copyfile", CopyFile},
    {"chmod", Chmod},
    {"fchmod", FChmod},
    {"chown", Chown},
    {"fchown", FChown},
    {"lchown", LChown},
    {"utime", UTime},
    {"futime", FUTime},
    {"lutime", LUTime},
    {"mkdtemp", MkdTemp},
};

engine::Local<engine::String> Key(engine::Isolate* isolate, const char* text) {
  return engine::String::NewFromUtf8(isolate, text, engine::NewStringType::kInternalized)
      .ToLocalChecked();
}

// The binding data comes first: the classes after it keep templates in it.
void InstallBindingData(Environment* env, engine::Local<engine::Object> target) {
  engine::Isolate* isolate = env->isolate();
  engine::Local<engine::Context> context = env->context();
  CHECK_NULL(FsBindingData::Get(env));

  engine::Local<engine::Object> holder =
      env->binding_data_template()->InstanceTemplate()->NewInstance(context).ToLocalChecked();
  auto* data = new FsBindingData(env, holder);
  data->MakeWeak();
  env->bindings().SetData(kBindingDataKey, data);
  CHECK(target->Set(context, Key(isolate, "statRecordArray"), data->stat_array().GetView())
            .FromMaybe(false));
  CHECK(target
            ->Set(context, Key(isolate, "statRecordArrayBigInt"),
                  data->bigint_stat_array().GetView())
            .FromMaybe(false));
}

const BindingMember kMembers[] = {
    BindingInstall(InstallBindingData),
    BindingInclude(kMethods),
    BindingConstant("statRecordFieldCount", kStatRecordFieldCount),
    BindingInclude(&kStatWatcherMembers),
    BindingInclude(&kRequestMembers),
    BindingInclude(&kFileHandleMembers),
};

}  // namespace

FsBindingData::FsBindingData(Environment* env, engine::Local<engine::Object> holder)
    : BindingObject(env, holder),
      stat_array_(env->isolate(), 2 * kStatRecordFieldCount),
      bigint_stat_array_(env->isolate(), 2 * kStatRecordFieldCount) {}

FsBindingData* FsBindingData::Get(Environment* env) {
  return static_cast<FsBindingData*>(env->bindings().GetData(kBindingDataKey));
}

engine::Local<engine::FunctionTemplate> FsBindingData::read_req_template() const {
  return read_req_template_.Get(env()->isolate());
}

StrongRef FsBindingData::TakeReadReq() {
  if (read_req_free_list_.empty()) return StrongRef();
  StrongRef req = std::move(read_req_free_list_.back());
  read_req_free_list_.pop_back();
  return req;
}

void FsBindingData::PutBackReadReq(StrongRef req) {
  if (read_req_free_list_.size() < kReadReqFreeListLimit) {
    read_req_free_list_.push_back(std::move(req));
  }
}

void FsBindingData::MemoryInfo(MemoryGraph* graph) const {
  graph->TrackSharedArray("stat_array", stat_array_);
  graph->TrackSharedArray("bigint_stat_array", bigint_stat_array_);
  for (const StrongRef& req : read_req_free_list_) graph->TrackField("free_read_req", req.get());
}

}  // namespace fs

FESK_BINDING(fs, fs::kMembers);

}  // namespace fesk
