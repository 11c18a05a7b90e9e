// Whole-directory operations of the file-system binding: scandir (the names
// of a directory's entries, with their types on request), rmdir and mkdtemp.
//
// scandir delivers the names array, or [names, types] where types[i] is
// libuv's entry type of names[i]. A name that cannot be made into a string
// of the requested encoding fails the call with the conversion's error, not
// a libuv error. mkdtemp's prefix is libuv's template (it must end in six
// "X"); the created path comes back in the requested encoding.
#include <uv.h>

#include <vector>

#include "core/assert.h"
#include "core/binding_methods.h"
#include "core/environment.h"
#include "encoding/byte_encoding.h"
#include "encoding/encoding_names.h"
#include "fs/fs_methods.h"
#include "fs/fs_request.h"

namespace fesk {
namespace fs {

namespace {

constexpr char kScanDirSyscall[] = "scandir";
constexpr char kMkdtempSyscall[] = "mkdtemp";
constexpr char kReadDirSyscall[] = "readdir";

// The result of a listing: the value, or the libuv code or conversion error
// that ended it.
struct Listing {
  engine::Local<engine::Value> value;
  int uv_error = 0;
  engine::Local<engine::Value> error;
};

// Reads the entries of a finished scandir request.
Listing ListEntries(engine::Isolate* isolate, uv_fs_t* req, ByteEncoding encoding,
                    bool with_types) {
  std::vector<engine::Local<engine::Value>> names;
  std::vector<engine::Local<engine::Value>> types;
  Listing listing;
  uv_dirent_t entry;
  int result;
  while ((result = uv_fs_scandir_next(req, &entry)) == 0) {
    engine::Local<engine::Value> name;
    if (!EncodeCString(isolate, entry.name, encoding, &listing.error).ToLocal(&name)) {
      return listing;
    }
    names.push_back(name);
    if (with_types) types.push_back(engine::Integer::New(isolate, entry.type));
  }
  if (result != UV_EOF) {
    listing.uv_error = result;
    return listing;
  }
  engine::Local<engine::Array> names_array = engine::Array::New(isolate, names.data(), names.size());
  if (!with_types) {
    listing.value = names_array;
  } else {
    engine::Local<engine::Value> pair[] = {
        names_array, engine::Array::New(isolate, types.data(), types.size())};
    listing.value = engine::Array::New(isolate, pair, 2);
  }
  return listing;
}

void AfterScanDir(uv_fs_t* req, bool with_types) {
  FsReq* wrap = FsReq::From(req);
  FsReqAfterScope after(wrap, req);
  if (!after.Proceed()) return;
  Listing listing = ListEntries(after.isolate(), req, wrap->encoding(), with_types);
  if (!listing.value.IsEmpty()) {
    wrap->Resolve(listing.value);
  } else if (listing.uv_error != 0) {
    req->result = listing.uv_error;
    after.Proceed();
  } else {
    after.Reject(listing.error);
  }
}

void AfterScanDirNames(uv_fs_t* req) { AfterScanDir(req, false); }
void AfterScanDirWithTypes(uv_fs_t* req) { AfterScanDir(req, true); }

void AfterStringPath(uv_fs_t* req) {
  FsReq* wrap = FsReq::From(req);
  FsReqAfterScope after(wrap, req);
  if (!after.Proceed()) return;
  engine::Local<engine::Value> error;
  engine::Local<engine::Value> path;
  if (EncodeCString(after.isolate(), req->path, wrap->encoding(), &error).ToLocal(&path)) {
    wrap->Resolve(path);
  } else {
    after.Reject(error);
  }
}

}  // namespace

void ScanDir(const Info& info) {
  engine::Isolate* isolate = info.GetIsolate();
  CHECK_GE(info.Length(), 3);
  PathArg path(info, 0);
  const ByteEncoding encoding = ParseEncodingArg(isolate, info[1], kUtf8);
  const bool with_types = info[2]->IsTrue();
  if (FsReq* req = GetFsReq(info, 3)) {
    FsAsyncCall(info, req, kScanDirSyscall, encoding,
                with_types ? AfterScanDirWithTypes : AfterScanDirNames, uv_fs_scandir, *path, 0);
    return;
  }
  FsSyncReq sync(GetCallerEnvironment(info), info, 4);
  if (sync.Call(kScanDirSyscall, uv_fs_scandir, *path, 0) < 0) return;
  Listing listing = ListEntries(isolate, sync.req(), encoding, with_types);
  if (!listing.value.IsEmpty()) {
    info.GetReturnValue().Set(listing.value);
  } else if (listing.uv_error != 0) {
    sync.SetUvError(listing.uv_error, kReadDirSyscall);
  } else {
    sync.SetError(listing.error);
  }
}

void RmDir(const Info& info) {
  CHECK_GE(info.Length(), 2);
  PathArg path(info, 0);
  FsPlainCall(info, 1, "rmdir", AfterNoArgs, uv_fs_rmdir, *path);
}

void MkdTemp(const Info& info) {
  engine::Isolate* isolate = info.GetIsolate();
  CHECK_GE(info.Length(), 2);
  PathArg prefix(info, 0);
  const ByteEncoding encoding = ParseEncodingArg(isolate, info[1], kUtf8);
  if (FsReq* req = GetFsReq(info, 2)) {
    FsAsyncCall(info, req, kMkdtempSyscall, encoding, AfterStringPath, uv_fs_mkdtemp, *prefix);
    return;
  }
  FsSyncReq sync(GetCallerEnvironment(info), info, 3);
  if (sync.Call(kMkdtempSyscall, uv_fs_mkdtemp, *prefix) < 0) return;
  engine::Local<engine::Value> error;
  engine::Local<engine::Value> path;
  if (EncodeCString(isolate, sync.req()->path, encoding, &error).ToLocal(&path)) {
    info.GetReturnValue().Set(path);
  } else {
    sync.SetError(error);
  }
}

}  // namespace fs
}  // namespace fesk
