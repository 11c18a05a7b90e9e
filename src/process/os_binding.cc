// The operating-system information binding: host name, load averages,
// uptime, memory, processors, network interfaces, home directory, the
// current user, process priorities and the system's name and version, each
// a thin synchronous wrapper over one libuv query.
//
// Failures are not thrown: the calling script passes a context object as
// the last argument, the libuv error is recorded in it (errno, code,
// message, syscall) and the method returns undefined; the script decides
// whether to throw. systemUptime and cpuList answer undefined without a
// record, and networkInterfaces does so on a system without the call.
//
// Results are flat arrays (7 values per processor or per address) so that
// one array is made per call instead of one object per entry.
//
// Choices: hardware addresses read "aa:bb:cc:dd:ee:ff" in lower case; an
// address of a family other than IPv4 or IPv6 (libuv reports none) reads
// as "unknown" for both address and netmask.
#include <uv.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/assert.h"
#include "core/binding.h"
#include "core/binding_methods.h"
#include "core/environment.h"
#include "core/uv_error_fields.h"
#include "encoding/byte_encoding.h"
#include "encoding/encoding_names.h"
#include "process/process_bindings.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

// Values that one processor adds to the flat result. The constant only sizes the reservation in
// CpuList; the stride that script sees comes from the push_back calls in its loop, so the two must
// change together.
constexpr int kCpuFields = 7;
constexpr int kInterfaceFields = 7;

// Checks the environment here so that callers can use the result without a null test of their own.
Environment* CallerEnvironment(const Info& info) {
  Environment* env = GetCallerEnvironment(info);
  CHECK_NOT_NULL(env);
  return env;
}

// Records `error` in the context object, the last argument.
void RecordError(const Info& info, int error, const char* syscall) {
  // At least one argument is needed because the context object is found by position from the end:
  // with none, the index below would be -1. Taking the last argument lets methods with different
  // argument counts share this helper.
  CHECK_ARG_COUNT(info, 1);
  SetUvErrorFields(CallerEnvironment(info)->context(), info[info.Length() - 1], error, syscall,
                   nullptr, nullptr, nullptr);
}

// A `length` of -1 makes the engine read up to the terminating NUL; callers that already know the
// byte count pass it instead.
engine::Local<engine::String> Utf8(engine::Isolate* isolate, const char* text, int length = -1) {
  return engine::String::NewFromUtf8(isolate, text, engine::NewStringType::kNormal, length)
      .ToLocalChecked();
}

// Takes each byte as one character with no UTF-8 decoding, which suits text that is plain ASCII,
// such as formatted numeric and hardware addresses.
engine::Local<engine::String> OneByte(engine::Isolate* isolate, const char* text) {
  return engine::String::NewFromOneByte(isolate, reinterpret_cast<const uint8_t*>(text))
      .ToLocalChecked();
}

void HostName(const Info& info) {
  // The buffer is at least 256 bytes, and larger where libuv's own limit is larger. `size` goes in
  // as the capacity, and libuv terminates the name, so the string can be made without a length.
  char name[UV_MAXHOSTNAMESIZE > 256 ? UV_MAXHOSTNAMESIZE : 256];
  size_t size = sizeof(name);
  int result = uv_os_gethostname(name, &size);
  if (result != 0) {
    RecordError(info, result, "uv_os_gethostname");
    return;
  }
  info.GetReturnValue().Set(Utf8(info.GetIsolate(), name));
}

void LoadAverages(const Info& info) {
  CHECK_ARG(info, 0, IsFloat64Array);
  engine::Local<engine::Float64Array> array = info[0].As<engine::Float64Array>();
  // The memcpy below writes exactly three doubles (24 bytes), so an array of another length must
  // not get past this point.
  CHECK_EQ(array->Length(), 3u);
  double averages[3];
  uv_loadavg(averages);
  // An array this small can keep its bytes inside the engine object, so the copy goes through a
  // borrow, and script sees the new values only once WriteBack has run.
  engine::BufferBorrow borrow(info.GetIsolate(), array);
  memcpy(borrow.data(), averages, sizeof(averages));
  borrow.WriteBack();
}

void SystemUptime(const Info& info) {
  double uptime;
  // On failure the return value is simply left unset, which script sees as undefined.
  if (uv_uptime(&uptime) == 0) info.GetReturnValue().Set(uptime);
}

void TotalMemory(const Info& info) {
  // The 64-bit byte count becomes a double, the engine's number type, which is exact up to 2^53
  // bytes.
  info.GetReturnValue().Set(static_cast<double>(uv_get_total_memory()));
}

void FreeMemory(const Info& info) {
  info.GetReturnValue().Set(static_cast<double>(uv_get_free_memory()));
}

void CpuList(const Info& info) {
  engine::Isolate* isolate = info.GetIsolate();
  uv_cpu_info_t* cpus;
  int count;
  // Nothing has been allocated when libuv fails, so returning here leaves nothing to free.
  if (uv_cpu_info(&cpus, &count) != 0) return;
  std::vector<engine::Local<engine::Value>> values;
  values.reserve(static_cast<size_t>(count) * kCpuFields);
  for (int i = 0; i < count; ++i) {
    const uv_cpu_info_t& cpu = cpus[i];
    // The order is the contract with script: model, speed, then user, nice, sys, idle and irq
    // times. Entry i starts at index 7 * i, so with 4 processors the array has 28 values and the
    // last model is at index 21.
    values.push_back(OneByte(isolate, cpu.model));
    values.push_back(engine::Number::New(isolate, cpu.speed));
    values.push_back(engine::Number::New(isolate, static_cast<double>(cpu.cpu_times.user)));
    values.push_back(engine::Number::New(isolate, static_cast<double>(cpu.cpu_times.nice)));
    values.push_back(engine::Number::New(isolate, static_cast<double>(cpu.cpu_times.sys)));
    values.push_back(engine::Number::New(isolate, static_cast<double>(cpu.cpu_times.idle)));
    values.push_back(engine::Number::New(isolate, static_cast<double>(cpu.cpu_times.irq)));
  }
  // Freed only after the loop, because `cpu` refers into this array and the model text belongs to
  // it.
  uv_free_cpu_info(cpus, count);
  info.GetReturnValue().Set(engine::Array::New(isolate, values.data(), values.size()));
}

void NetworkInterfaces(const Info& info) {
  Environment* env = CallerEnvironment(info);
  engine::Isolate* isolate = info.GetIsolate();
  PerIsolateData* strings = env->isolate_data();
  uv_interface_address_t* interfaces;
  int count;
  int result = uv_interface_addresses(&interfaces, &count);
  if (result == UV_ENOSYS) return;
  if (result != 0) {
    RecordError(info, result, "uv_interface_addresses");
    return;
  }
  // Marks entries that have no IPv6 scope. Real scope ids are unsigned, so -1 cannot be mistaken
  // for one.
  engine::Local<engine::Value> no_scope = engine::Integer::New(isolate, -1);
  std::vector<engine::Local<engine::Value>> values;
  values.reserve(static_cast<size_t>(count) * kInterfaceFields);
  for (int i = 0; i < count; ++i) {
    const uv_interface_address_t& entry = interfaces[i];
    char address[65] = "unknown";
    char netmask[65] = "unknown";
    // Six pairs of hex digits, five colons and the terminating NUL: 12 + 5 + 1 = 18.
    char mac[18];
    // The bytes are read as unsigned because a signed char of 0xff would be widened to a negative
    // int and print as "ffffffff" instead of "ff".
    const unsigned char* hw = reinterpret_cast<const unsigned char*>(entry.phys_addr);
    snprintf(mac, sizeof(mac), "%02x:%02x:%02x:%02x:%02x:%02x", hw[0], hw[1], hw[2], hw[3],
             hw[4], hw[5]);
    engine::Local<engine::Value> family = strings->unknown_string();
    engine::Local<engine::Value> scope = no_scope;
    // The address is a union of the IPv4 and IPv6 forms. Both keep the family in the same place,
    // so it can be read through `address4` before the real form is known.
    if (entry.address.address4.sin_family == AF_INET) {
      uv_ip4_name(&entry.address.address4, address, sizeof(address));
      uv_ip4_name(&entry.netmask.netmask4, netmask, sizeof(netmask));
      family = strings->ipv4_string();
    } else if (entry.address.address4.sin_family == AF_INET6) {
      uv_ip6_name(&entry.address.address6, address, sizeof(address));
      uv_ip6_name(&entry.netmask.netmask6, netmask, sizeof(netmask));
      family = strings->ipv6_string();
      scope = engine::Integer::NewFromUnsigned(isolate, entry.address.address6.sin6_scope_id);
    }
    // Seven values per address, in the order name, address, netmask, family, hardware address,
    // internal flag, scope. An interface with two addresses takes two entries, each repeating its
    // name.
    values.push_back(Utf8(isolate, entry.name));
    values.push_back(OneByte(isolate, address));
    values.push_back(OneByte(isolate, netmask));
    values.push_back(family);
    values.push_back(OneByte(isolate, mac));
    values.push_back(engine::Boolean::New(isolate, entry.is_internal != 0));
    values.push_back(scope);
  }
  uv_free_interface_addresses(interfaces, count);
  info.GetReturnValue().Set(engine::Array::New(isolate, values.data(), values.size()));
}

void HomeDirectory(const Info& info) {
  char path[260];
  size_t size = sizeof(path);
  // `size` is the capacity going in and the path length, without the NUL, coming out. A path that
  // does not fit makes libuv return UV_ENOBUFS, which is recorded like other failures.
  int result = uv_os_homedir(path, &size);
  if (result != 0) {
    RecordError(info, result, "uv_os_homedir");
    return;
  }
  info.GetReturnValue().Set(Utf8(info.GetIsolate(), path, static_cast<int>(size)));
}

void CurrentUser(const Info& info) {
  Environment* env = CallerEnvironment(info);
  engine::Isolate* isolate = info.GetIsolate();
  engine::Local<engine::Context> context = env->context();
  PerIsolateData* strings = env->isolate_data();
  ByteEncoding encoding = kUtf8;
  if (info[0]->IsObject()) {
    engine::Local<engine::Value> name;
    // Reading the property can run a script getter. If it throws, the method returns with that
    // exception pending; this happens before the passwd record is fetched, so there is nothing to
    // release.
    if (!info[0].As<engine::Object>()->Get(context, strings->encoding_string()).ToLocal(&name)) {
      return;
    }
    encoding = ParseEncodingArg(isolate, name, kUtf8);
  }
  CHECK_ARG_COUNT(info, 2);
  uv_passwd_t passwd;
  int result = uv_os_get_passwd(&passwd);
  if (result != 0) {
    RecordError(info, result, "uv_os_get_passwd");
    return;
  }
  engine::Local<engine::Value> error;
  // Only `shell` starts as null: it keeps that value when the record has no shell, while the other
  // two are set by the chain below or not used.
  engine::Local<engine::Value> username, homedir, shell = engine::Null(isolate);
  // The chain stops at the first string that cannot be encoded, leaving its reason in `error`.
  bool made = EncodeCString(isolate, passwd.username, encoding, &error).ToLocal(&username) &&
              EncodeCString(isolate, passwd.homedir, encoding, &error).ToLocal(&homedir) &&
              (passwd.shell == nullptr ||
               EncodeCString(isolate, passwd.shell, encoding, &error).ToLocal(&shell));
  // Released on both paths, once the strings have been encoded and before any throw. The uid and
  // gid read later are plain numbers inside the struct, which this call does not touch.
  uv_os_free_passwd(&passwd);
  // An encoding failure is thrown, unlike a libuv error, which goes into the context object.
  if (!made) {
    CHECK(!error.IsEmpty());
    isolate->ThrowException(error);
    return;
  }
  engine::Local<engine::Object> user = engine::Object::New(isolate);
  auto set = [&](engine::Local<engine::String> key, engine::Local<engine::Value> value) {
    // Defines an own property directly, so no setter inherited from the object's prototype can
    // run.
    user->CreateDataProperty(context, key, value).Check();
  };
  set(strings->uid_string(), engine::Number::New(isolate, static_cast<double>(passwd.uid)));
  set(strings->gid_string(), engine::Number::New(isolate, static_cast<double>(passwd.gid)));
  set(strings->username_string(), username);
  set(engine::String::NewFromUtf8(isolate, "homedir", engine::NewStringType::kInternalized)
          .ToLocalChecked(),
      homedir);
  set(strings->shell_string(), shell);
  info.GetReturnValue().Set(user);
}

void ChangePriority(const Info& info) {
  CHECK_ARG_COUNT(info, 3);
  CHECK_ARG(info, 0, IsInt32);
  CHECK_ARG(info, 1, IsInt32);
  int32_t pid = info[0].As<engine::Int32>()->Value();
  int32_t priority = info[1].As<engine::Int32>()->Value();
  int result = uv_os_setpriority(pid, priority);
  if (result != 0) {
    // The context object is checked only on this path, so a successful call does not depend on
    // what the third argument is.
    CHECK_ARG(info, 2, IsObject);
    RecordError(info, result, "uv_os_setpriority");
  }
  // Runs after a failure too: script gets 0 on success, or the negative libuv code in addition to
  // the recorded error.
  info.GetReturnValue().Set(result);
}

void ReadPriority(const Info& info) {
  CHECK_ARG_COUNT(info, 2);
  CHECK_ARG(info, 0, IsInt32);
  int priority;
  int result = uv_os_getpriority(info[0].As<engine::Int32>()->Value(), &priority);
  if (result != 0) {
    CHECK_ARG(info, 1, IsObject);
    RecordError(info, result, "uv_os_getpriority");
    return;
  }
  // A valid priority can be negative, so the number alone cannot signal failure; script has to
  // look at the context object.
  info.GetReturnValue().Set(priority);
}

void SystemRelease(const Info& info) {
  uv_utsname_t names;
  int result = uv_os_uname(&names);
  if (result != 0) {
    RecordError(info, result, "uv_os_uname");
    return;
  }
  engine::Isolate* isolate = info.GetIsolate();
  // The order is system name, version, release, which differs from the field order of libuv's
  // struct, so script must index by this list.
  engine::Local<engine::Value> values[] = {Utf8(isolate, names.sysname),
                                           Utf8(isolate, names.version),
                                           Utf8(isolate, names.release)};
  info.GetReturnValue().Set(engine::Array::New(isolate, values, 3));
}

bool IsBigEndian() {
  const uint16_t probe = 1;
  // The 16-bit value 1 is stored as 00 01 on a big-endian machine and 01 00 on a little-endian
  // one, so a first byte of 0 means big-endian.
  return *reinterpret_cast<const uint8_t*>(&probe) == 0;
}

// The byte order of this machine.
void InstallOsValues(Environment* env, engine::Local<engine::Object> target) {
  engine::Isolate* isolate = env->isolate();
  engine::Local<engine::Context> context = env->context();
  // Set as a plain boolean property at install time instead of a method, since the byte order
  // cannot change while the process runs.
  target
      ->Set(context,
            engine::String::NewFromUtf8(isolate, "isBigEndian", engine::NewStringType::kInternalized)
                .ToLocalChecked(),
            engine::Boolean::New(isolate, IsBigEndian()))
      .Check();
}

// The strings are the names script calls, so renaming one breaks its callers. The last entry is an
// install function that adds a value, not a callable method.
const BindingMember kMembers[] = {
    {"hostName", HostName},
    {"loadAverages", LoadAverages},
    {"systemUptime", SystemUptime},
    {"totalMemory", TotalMemory},
    {"freeMemory", FreeMemory},
    {"cpuList", CpuList},
    {"networkInterfaces", NetworkInterfaces},
    {"homeDirectory", HomeDirectory},
    {"currentUser", CurrentUser},
    {"changePriority", ChangePriority},
    {"readPriority", ReadPriority},
    {"systemRelease", SystemRelease},
    BindingInstall(InstallOsValues),
};

}  // namespace

FESK_BINDING(os, kMembers);

}  // namespace fesk
