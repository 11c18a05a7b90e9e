// The user- and group-id methods of the credentials binding: reading the
// process's real and effective ids and supplementary groups, and changing
// them. process.getuid() and friends and their setters are built on them.
//
//   ids()                      [uid, euid, gid, egid]
//   groups()                   the supplementary group ids
//   setId(kind, id)            kind 0 uid, 1 euid, 2 gid, 3 egid; id a number
//                              or a user or group name; 0, a negative errno,
//                              or 1 when the name is unknown
//   setGroups(list)            numbers or group names; 0, a negative errno,
//                              or the 1-based index of an unknown name
//   initGroups(user, extra)    0, a negative errno, 1 for an unknown user,
//                              2 for an unknown group
//
// Easy to get wrong: getpwnam_r and getgrnam_r want a buffer whose size
// the system only hints at, and answer ERANGE when it is short, so the
// look-ups grow it and try again. A name is looked up by the system's
// user database, never run through a shell.
#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/assert.h"
#include "core/binding_methods.h"
#include "core/environment.h"
#include "core/external_refs.h"
#include "core/value_bytes.h"
#include "process/process_bindings.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

// Runs one of the *_r look-ups, growing `buffer` on ERANGE; the entry's
// texts point into `buffer`.
template <typename Entry, typename Lookup>
bool LookUp(Entry* entry, std::vector<char>* buffer, Lookup lookup) {
  buffer->resize(1024);
  for (;;) {
    Entry* result = nullptr;
    int err = lookup(entry, buffer->data(), buffer->size(), &result);
    if (err == ERANGE && buffer->size() < (1u << 20)) {
      buffer->resize(buffer->size() * 4);
      continue;
    }
    return err == 0 && result != nullptr;
  }
}

// A user id and, when `name_out` is given, the user's name (initgroups
// wants the name).
bool UserIdOf(engine::Isolate* isolate, engine::Local<engine::Value> value, uid_t* id,
              std::string* name_out = nullptr) {
  passwd entry;
  std::vector<char> buffer;
  if (value->IsNumber()) {
    *id = static_cast<uid_t>(value.As<engine::Number>()->Value());
    if (name_out == nullptr) return true;
    if (!LookUp(&entry, &buffer, [&](passwd* e, char* b, size_t n, passwd** r) {
          return getpwuid_r(*id, e, b, n, r);
        })) {
      return false;
    }
  } else {
    Utf8Text name(isolate, value);
    if (!LookUp(&entry, &buffer, [&](passwd* e, char* b, size_t n, passwd** r) {
          return getpwnam_r(name.out(), e, b, n, r);
        })) {
      return false;
    }
    *id = entry.pw_uid;
  }
  if (name_out != nullptr) *name_out = entry.pw_name;
  return true;
}

bool GroupIdOf(engine::Isolate* isolate, engine::Local<engine::Value> value, gid_t* id) {
  if (value->IsNumber()) {
    *id = static_cast<gid_t>(value.As<engine::Number>()->Value());
    return true;
  }
  Utf8Text name(isolate, value);
  group entry;
  std::vector<char> buffer;
  if (!LookUp(&entry, &buffer, [&](group* e, char* b, size_t n, group** r) {
        return getgrnam_r(name.out(), e, b, n, r);
      })) {
    return false;
  }
  *id = entry.gr_gid;
  return true;
}

void Ids(const Info& info) {
  engine::Isolate* isolate = info.GetIsolate();
  engine::Local<engine::Value> ids[] = {
      engine::Number::New(isolate, getuid()), engine::Number::New(isolate, geteuid()),
      engine::Number::New(isolate, getgid()), engine::Number::New(isolate, getegid())};
  info.GetReturnValue().Set(engine::Array::New(isolate, ids, 4));
}

void Groups(const Info& info) {
  engine::Isolate* isolate = info.GetIsolate();
  int count = getgroups(0, nullptr);
  std::vector<gid_t> groups(count > 0 ? count : 0);
  if (count > 0) count = getgroups(count, groups.data());
  if (count < 0) count = 0;
  groups.resize(count);
  // The effective group is a member too, whether or not the list names it.
  const gid_t egid = getegid();
  bool has_egid = false;
  for (gid_t group : groups) has_egid = has_egid || group == egid;
  if (!has_egid) groups.push_back(egid);
  std::vector<engine::Local<engine::Value>> values;
  for (gid_t group : groups) values.push_back(engine::Number::New(isolate, group));
  info.GetReturnValue().Set(engine::Array::New(isolate, values.data(), values.size()));
}

void SetId(const Info& info) {
  engine::Isolate* isolate = info.GetIsolate();
  CHECK_ARG(info, 0, IsInt32);
  CHECK_ARG_IF(info, 1, info[1]->IsNumber() || info[1]->IsString(), "number or string");
  const int kind = info[0].As<engine::Int32>()->Value();
  int rc;
  if (kind <= 1) {
    uid_t uid;
    if (!UserIdOf(isolate, info[1], &uid)) return info.GetReturnValue().Set(1);
    rc = kind == 0 ? setuid(uid) : seteuid(uid);
  } else {
    gid_t gid;
    if (!GroupIdOf(isolate, info[1], &gid)) return info.GetReturnValue().Set(1);
    rc = kind == 2 ? setgid(gid) : setegid(gid);
  }
  info.GetReturnValue().Set(rc == 0 ? 0 : -errno);
}

void SetGroups(const Info& info) {
  engine::Isolate* isolate = info.GetIsolate();
  engine::Local<engine::Context> context = isolate->GetCurrentContext();
  CHECK_ARG(info, 0, IsArray);
  engine::Local<engine::Array> list = info[0].As<engine::Array>();
  std::vector<gid_t> groups(list->Length());
  for (uint32_t i = 0; i < groups.size(); ++i) {
    engine::Local<engine::Value> element;
    if (!list->Get(context, i).ToLocal(&element)) return;
    CHECK_ARG_IF(info, 0, element->IsNumber() || element->IsString(),
                 "Array of numbers or strings");
    if (!GroupIdOf(isolate, element, &groups[i])) {
      return info.GetReturnValue().Set(static_cast<int>(i) + 1);
    }
  }
  info.GetReturnValue().Set(setgroups(groups.size(), groups.data()) == 0 ? 0 : -errno);
}

void InitGroups(const Info& info) {
  engine::Isolate* isolate = info.GetIsolate();
  CHECK_ARG_IF(info, 0, info[0]->IsNumber() || info[0]->IsString(), "number or string");
  CHECK_ARG_IF(info, 1, info[1]->IsNumber() || info[1]->IsString(), "number or string");
  uid_t uid;
  std::string user;
  if (!UserIdOf(isolate, info[0], &uid, &user)) return info.GetReturnValue().Set(1);
  gid_t extra;
  if (!GroupIdOf(isolate, info[1], &extra)) return info.GetReturnValue().Set(2);
  info.GetReturnValue().Set(initgroups(user.c_str(), extra) == 0 ? 0 : -errno);
}

const BindingMethod kMethods[] = {
    {"ids", Ids, true},
    {"groups", Groups, true},
    {"setId", SetId},
    {"setGroups", SetGroups},
    {"initGroups", InitGroups},
};

}  // namespace

void InstallUserIdMethods(Environment* env, engine::Local<engine::Object> target) {
  SetObjectMethods(env, target, kMethods);
}

void RegisterUserIdExternals(ExternalRefRegistry* registry) { registry->PushAll(kMethods); }

}  // namespace fesk
