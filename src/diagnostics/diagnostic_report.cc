// The diagnostic report document and its destinations; see
// diagnostic_report.h for the keys.
//
// Easy to get wrong: operating-system queries that fail leave their member
// out, write null or leave their object empty, and never fail the report.
// The environment list is copied under the environment lock and written
// after it is released, so a slow destination never holds the lock.
#include "diagnostics/diagnostic_report.h"

#include <fcntl.h>
#include <netdb.h>
#include <uv.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ios>
#include <memory>
#include <mutex>
#include <sstream>
#include <utility>
#include <vector>

#include "core/binding_methods.h"
#include "core/env_var_store.h"
#include "core/environment.h"
#include "core/fatal_error.h"
#include "core/native_symbols.h"
#include "core/options.h"
#include "core/per_isolate_data.h"
#include "core/process_state.h"
#include "core/process_utils.h"
#include "core/std_stream.h"
#include "core/value_bytes.h"
#include "diagnostics/json_emitter.h"
#include "diagnostics/worker_reports.h"
#include "process/signal_name.h"
#include "process/version_info.h"

namespace fesk {

namespace {

constexpr int kReportVersion = 2;
// Shared by both overloads below, so that every address in the document has one form.
constexpr char kAddressPrefix[] = "0x";
constexpr char kNoErrorText[] = "No error or stack is available";
constexpr char kMessageKey[] = "message";
constexpr char kFramesKey[] = "stack";  // also the error's stack property
constexpr char kActiveKey[] = "active";
constexpr char kAddressKey[] = "address";
constexpr char kLocalEndpointKey[] = "localEndpoint";
constexpr char kRemoteEndpointKey[] = "remoteEndpoint";
constexpr char kFilePrefix[] = "report";
constexpr char kFileExtension[] = "json";
constexpr char kEngineVersionKey[] = "spidermonkey";
// Processor use is a percentage; the loop's idle time is in milliseconds.
constexpr double kCpuUseScale = 100.0;
constexpr double kIdleTimeDivisor = 1e6;

using Null = JsonEmitter::Null;

// Pads to 16 digits whatever the value, so addresses line up and compare as text: 255 becomes
// "0x00000000000000ff". That is 18 characters and a terminator, well inside the 32-byte buffer.
std::string AddressToHexText(uint64_t value) {
  char text[32];
  snprintf(text, sizeof(text), "%s%016llx", kAddressPrefix, static_cast<unsigned long long>(value));
  return text;
}

std::string AddressToHexText(const void* address) {
  return AddressToHexText(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(address)));
}

// ---- Header -----------------------------------------------------------------

void WriteComponentVersions(JsonEmitter* json) {
  // Follows the order of the version record. An entry with a `read` function is computed now from
  // the record, and one without it gives its stored `value`.
  json->OpenObject("componentVersions");
  const VersionInfo& info = ProcessVersionInfo();
  for (const VersionInfo::Entry& entry : info.entries()) {
    // The record's own key for the engine is "engine", and the report shows it under
    // kEngineVersionKey instead. Other keys pass through unchanged, and the pointer stays valid
    // because `entry` refers into the record.
    const char* key = entry.key == "engine" ? kEngineVersionKey : entry.key.c_str();
    json->Member(key, entry.read != nullptr ? entry.read(info) : entry.value);
  }
  json->CloseObject();
}

// Opens no object of its own: the members land in whatever object is open, so WriteHeader must
// call it before closing "header". The two queries are independent, and one failing does not stop
// the other.
void WriteSystem(JsonEmitter* json) {
  uv_utsname_t name;
  if (uv_os_uname(&name) == 0) {
    json->Member("osName", name.sysname);
    json->Member("osRelease", name.release);
    json->Member("osVersion", name.version);
    json->Member("osMachine", name.machine);
  }

  uv_cpu_info_t* cpus;
  int cpu_count;
  if (uv_cpu_info(&cpus, &cpu_count) == 0) {
    json->OpenArray("cpus");
    for (int i = 0; i < cpu_count; ++i) {
      json->OpenObjectElement();
      json->Member("model", cpus[i].model);
      json->Member("speed", static_cast<int32_t>(cpus[i].speed));
      json->Member("user", cpus[i].cpu_times.user);
      json->Member("nice", cpus[i].cpu_times.nice);
      json->Member("sys", cpus[i].cpu_times.sys);
      json->Member("idle", cpus[i].cpu_times.idle);
      json->Member("irq", cpus[i].cpu_times.irq);
      json->CloseObject();
    }
    json->CloseArray();
    // libuv allocated the array and its model strings, so it is released after the last member
    // that reads them has been written.
    uv_free_cpu_info(cpus, cpu_count);
  }
}

void WriteNetworkInterfaces(JsonEmitter* json) {
  uv_interface_address_t* interfaces;
  int count;
  // Returning before OpenArray leaves the whole member out, so a reader can tell a failed query
  // from a machine with no interfaces, which gives an empty array.
  if (uv_interface_addresses(&interfaces, &count) != 0) return;
  json->OpenArray("networkInterfaces");
  for (int i = 0; i < count; ++i) {
    const uv_interface_address_t& entry = interfaces[i];
    json->OpenObjectElement();
    json->Member("name", entry.name);
    json->Member("internal", entry.is_internal != 0);
    // Six two-digit bytes, five colons and the terminator make exactly 18 characters.
    char mac[18];
    // `phys_addr` is an array of char, which may be signed. Read that way, a byte such as 0xff
    // would be widened to a negative int and printed as "ffffffff"; unsigned bytes keep each field
    // at two digits.
    const auto* bytes = reinterpret_cast<const unsigned char*>(entry.phys_addr);
    snprintf(mac, sizeof(mac), "%02x:%02x:%02x:%02x:%02x:%02x", bytes[0], bytes[1], bytes[2],
             bytes[3], bytes[4], bytes[5]);
    json->Member("mac", mac);
    // Both buffers start as empty strings, so a conversion that fails still leaves terminated text
    // to write.
    char address[INET6_ADDRSTRLEN + 20] = "";
    char netmask[INET6_ADDRSTRLEN + 20] = "";
    // The address is a union. The family field sits at the same place in the IPv4 and IPv6 forms,
    // so reading it through `address4` is enough to choose the form that is then used.
    if (entry.address.address4.sin_family == AF_INET) {
      uv_ip4_name(&entry.address.address4, address, sizeof(address));
      uv_ip4_name(&entry.netmask.netmask4, netmask, sizeof(netmask));
      json->Member(kAddressKey, address);
      json->Member("netmask", netmask);
      json->Member("family", "IPv4");
    } else if (entry.address.address4.sin_family == AF_INET6) {
      uv_ip6_name(&entry.address.address6, address, sizeof(address));
      uv_ip6_name(&entry.netmask.netmask6, netmask, sizeof(netmask));
      json->Member(kAddressKey, address);
      json->Member("netmask", netmask);
      json->Member("family", "IPv6");
      json->Member("scopeid", static_cast<uint32_t>(entry.address.address6.sin6_scope_id));
    } else {
      json->Member("family", "unknown");
    }
    json->CloseObject();
  }
  json->CloseArray();
  uv_free_interface_addresses(interfaces, count);
}

// Takes OptionsMutex itself for the command line, so a caller must not hold that lock. `env` may
// be null, which makes the thread id null; an empty `file_name` makes the file name null.
void WriteHeader(JsonEmitter* json, Environment* env, const char* message, const char* trigger,
                 const std::string& file_name, bool exclude_network) {
  json->OpenObject("header");
  json->Member("reportVersion", kReportVersion);
  json->Member("event", message);
  json->Member("trigger", trigger);
  if (file_name.empty()) {
    json->Member("filename", Null());
  } else {
    json->Member("filename", file_name);
  }

  LocalTime time;
  ReadLocalTime(&time);
  char local_time[64];
  snprintf(local_time, sizeof(local_time), "%04u-%02u-%02uT%02u:%02u:%02u", time.year, time.month,
           time.day, time.hour, time.minute, time.second);
  json->Member("localTime", local_time);
  uv_timeval64_t now;
  if (uv_gettimeofday(&now) == 0) {
    // Whole milliseconds, with the rest of the microseconds cut off: 12 seconds and 345678
    // microseconds give "12345". Passed as a string, so the reader gets it quoted.
    json->Member("timestamp", std::to_string(now.tv_sec * 1000 + now.tv_usec / 1000));
  }
  json->Member("processId", static_cast<int32_t>(uv_os_getpid()));
  if (env != nullptr) {
    json->Member("threadId", static_cast<uint64_t>(env->thread_id()));
  } else {
    json->Member("threadId", Null());
  }

  char directory[PATH_MAX + 1];
  size_t directory_length = sizeof(directory);
  if (uv_cwd(directory, &directory_length) == 0) json->Member("workingDirectory", directory);

  // Copied under the lock and written after it is released, so output to a slow destination does
  // not hold up other users of the options.
  std::vector<std::string> command_line;
  {
    std::lock_guard<std::mutex> lock(OptionsMutex());
    command_line = ProcessOptions()->commandLine;
  }
  if (!command_line.empty()) {
    json->OpenArray("commandLine");
    for (const std::string& argument : command_line) json->Element(argument);
    json->CloseArray();
  }

  json->Member("runtimeVersion", RuntimeVersionText());
  json->Member("wordSize", 64);
  json->Member("arch", ArchitectureName());
  json->Member("platform", kPlatformName);
  WriteComponentVersions(json);
  json->OpenObject("release");
  json->Member("name", kReleaseName);
  json->Member("headersUrl", "");
  json->Member("sourceUrl", "");
  json->Member("libUrl", "");
  json->CloseObject();
  WriteSystem(json);
  // With the network excluded the member is absent, not empty. The same flag is handed to the loop
  // handles section, where it stops host name lookups.
  if (!exclude_network) WriteNetworkInterfaces(json);

  char host[256];
  size_t host_length = sizeof(host);
  if (uv_os_gethostname(host, &host_length) == 0) json->Member("host", host);
  json->CloseObject();
}

// ---- Script stack and heap --------------------------------------------------

void WriteErrorProperties(JsonEmitter* json, engine::Isolate* isolate,
                          engine::Local<engine::Context> context,
                          engine::Local<engine::Value> error) {
  json->OpenObject("errorProperties");
  // An empty context, an empty error or a plain value such as a thrown string leaves
  // "errorProperties" as an empty object.
  if (!context.IsEmpty() && !error.IsEmpty() && error->IsObject()) {
    // Reading a property may run a getter, and converting its value may run a toString method, and
    // either can throw. The exception stays here instead of reaching whoever asked for the report.
    engine::TryCatch try_catch(isolate);
    engine::Local<engine::Object> object = error.As<engine::Object>();
    engine::Local<engine::Array> names;
    if (object->GetOwnPropertyNames(context).ToLocal(&names)) {
      for (uint32_t i = 0; i < names->Length(); ++i) {
        engine::Local<engine::Value> name;
        engine::Local<engine::Value> value;
        engine::Local<engine::String> text;
        if (!names->Get(context, i).ToLocal(&name) || !name->IsString()) continue;
        const std::string key = Utf8Text(isolate, name).ToString();
        // These two have their own members in "scriptStack", filled from the stack text, so they
        // are not repeated here.
        if (key == kMessageKey || key == kFramesKey) continue;
        if (!object->Get(context, name).ToLocal(&value) || !value->ToString(context).ToLocal(&text)) {
          // Clears the exception of the property that failed, so that the loop goes on with the
          // next one. The failed property is left out of the report.
          try_catch.Reset();
          continue;
        }
        json->Member(key.c_str(), Utf8Text(isolate, text).ToString());
      }
    }
  }
  json->CloseObject();
}

// Splits the stack text at its line feeds. "Error: boom\n    at f\n    at g" gives the message
// "Error: boom" and the stack ["at f", "at g"]. A message that itself spans several lines leaves
// its later lines at the head of the stack array.
void WriteScriptStack(JsonEmitter* json, engine::Isolate* isolate,
                      engine::Local<engine::Context> context, const char* trigger,
                      engine::Local<engine::Value> error) {
  std::optional<std::string> text;
  // For these triggers the stack text is not asked for, since reading it can run script while the
  // engine may be unable to. The fixed text stands in for it.
  const bool error_unread = strcmp(trigger, kFatalErrorReportTrigger) == 0 ||
                            strcmp(trigger, kSignalReportTrigger) == 0;
  if (!error_unread && !context.IsEmpty()) text = ErrorStackText(isolate, context, error);
  const std::string stack = text.value_or(kNoErrorText);

  json->OpenObject("scriptStack");
  size_t line_feed = stack.find('\n');
  // Without a line feed `substr` takes the whole text, so the fixed text and one-line errors
  // become the message and no "stack" member is written.
  json->Member(kMessageKey, stack.substr(0, line_feed));
  if (line_feed != std::string::npos) {
    json->OpenArray(kFramesKey);
    size_t start = line_feed + 1;
    // A line feed at the very end adds no empty element, because `start` then equals the size and
    // the loop stops.
    while (start < stack.size()) {
      size_t end = stack.find('\n', start);
      if (end == std::string::npos) end = stack.size();
      // Drops the indentation of a frame. The line feed is missing from the set on purpose: the
      // search then stops at the end of a blank line instead of running into the next one, and the
      // blank line becomes an empty element.
      size_t first = stack.find_first_not_of(" \t\r\f\v", start);
      if (first == std::string::npos || first > end) first = end;
      json->Element(stack.substr(first, end - first));
      start = end + 1;
    }
    json->CloseArray();
  }
  WriteErrorProperties(json, isolate, context, error);
  json->CloseObject();
}

void WriteHeap(JsonEmitter* json, engine::Isolate* isolate) {
  engine::HeapStatistics stats;
  isolate->GetHeapStatistics(&stats);
  json->OpenObject("heap");
  json->Member("totalHeapSize", stats.total_heap_size());
  json->Member("totalHeapSizeExecutable", stats.total_heap_size_executable());
  json->Member("totalPhysicalSize", stats.total_physical_size());
  json->Member("totalAvailableSize", stats.total_available_size());
  json->Member("totalGlobalHandlesSize", stats.total_global_handles_size());
  json->Member("usedGlobalHandlesSize", stats.used_global_handles_size());
  json->Member("usedHeapSize", stats.used_heap_size());
  json->Member("heapSizeLimit", stats.heap_size_limit());
  json->Member("mallocedMemory", stats.malloced_memory());
  json->Member("externalMemory", stats.external_memory());
  json->Member("peakMallocedMemory", stats.peak_malloced_memory());
  json->Member("nativeContexts", stats.number_of_native_contexts());
  json->Member("detachedContexts", stats.number_of_detached_contexts());
  // Written as the number 0 or 1, not as a JSON boolean.
  json->Member("doesZapGarbage", static_cast<int32_t>(stats.does_zap_garbage() != 0));
  json->OpenObject("heapSpaces");
  const size_t space_count = isolate->NumberOfHeapSpaces();
  for (size_t i = 0; i < space_count; ++i) {
    engine::HeapSpaceStatistics space;
    // A space that cannot be read or has no name is skipped, since its name is the key of its
    // object.
    if (!isolate->GetHeapSpaceStatistics(&space, i) || space.space_name() == nullptr) continue;
    json->OpenObject(space.space_name());
    json->Member("spaceSize", space.space_size());
    json->Member("physicalSpaceSize", space.physical_space_size());
    // The sum of the used and the available bytes, which need not equal "spaceSize": 3000 used and
    // 1000 available give 4000.
    json->Member("totalSize", space.space_used_size() + space.space_available_size());
    json->Member("usedSize", space.space_used_size());
    json->Member("availableSize", space.space_available_size());
    json->CloseObject();
  }
  json->CloseObject();
  json->CloseObject();
}

// ---- Native stack and resource usage ----------------------------------------

void WriteNativeStack(JsonEmitter* json) {
  std::unique_ptr<NativeSymbolResolver> resolver = NativeSymbolResolver::Create();
  void* frames[NativeSymbolResolver::kMaxFrames];
  const int count = resolver->CaptureFrames(frames, NativeSymbolResolver::kMaxFrames);
  json->OpenArray("nativeStack");
  // Starts at 1, so the innermost captured frame is left out. A capture of no frames or a single
  // one gives an empty array.
  for (int i = 1; i < count; ++i) {
    json->OpenObjectElement();
    json->Member("pc", AddressToHexText(frames[i]));
    json->Member("symbol", resolver->ResolveAddress(frames[i]).Display());
    json->CloseObject();
  }
  json->CloseArray();
}

// Joins the two parts of a time: 2 seconds and 500000 microseconds give 2.5.
double Seconds(const uv_timeval_t& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) * 1e-6;
}

void WriteResourceUsage(JsonEmitter* json) {
  json->OpenObject("resourceUsage");
  uv_rusage_t usage;
  if (uv_getrusage(&usage) == 0) {
    const double user = Seconds(usage.ru_utime);
    const double kernel = Seconds(usage.ru_stime);
    // uv_hrtime counts nanoseconds, and the integer division keeps whole seconds only.
    uint64_t elapsed = (uv_hrtime() - ProcessTimeOrigin()) / 1000000000;
    // Within the first second the quotient is 0, and dividing by it below would give infinity or
    // not-a-number, neither of which JSON can hold.
    if (elapsed == 0) elapsed = 1;
    json->Member("userSeconds", user);
    json->Member("kernelSeconds", kernel);
    // Time is summed over the threads of the process, so the figure can pass 100 on several
    // processors. With 1.5 user and 0.5 kernel seconds over 4 elapsed seconds it is 50.
    json->Member("cpuPercent", (user + kernel) / static_cast<double>(elapsed) * kCpuUseScale);
    // libuv gives the peak resident size in kilobytes and the report gives bytes: 2048 becomes
    // 2097152.
    json->Member("maxRss", static_cast<uint64_t>(usage.ru_maxrss) * 1024);
    json->OpenObject("pageFaults");
    json->Member("withIo", static_cast<uint64_t>(usage.ru_majflt));
    json->Member("withoutIo", static_cast<uint64_t>(usage.ru_minflt));
    json->CloseObject();
    json->OpenObject("fsActivity");
    json->Member("reads", static_cast<uint64_t>(usage.ru_inblock));
    json->Member("writes", static_cast<uint64_t>(usage.ru_oublock));
    json->CloseObject();
  }
  json->CloseObject();
}

// ---- Loop handles -------------------------------------------------------------

struct HandleWalk {
  // uv_walk hands its callback a single pointer, so this carries what ReportLoopHandle needs. It
  // borrows everything: WriteLoopHandles keeps it on its stack for the length of the walk.
  JsonEmitter* json;
  bool exclude_network;
  const EnvDiagnostics* diagnostics;
};

// One endpoint member: {host, port}, or null without an address.
void ReportEndpoint(uv_handle_t* handle, const sockaddr* address, const char* key,
                    const HandleWalk& walk) {
  JsonEmitter* json = walk.json;
  if (address == nullptr) {
    json->Member(key, Null());
    return;
  }
  json->OpenObject(key);
  std::string host;
  // Turning an address into a name may ask a name server and wait for the answer. With the network
  // excluded this is skipped and the numeric address below is used.
  if (!walk.exclude_network) {
    uv_getnameinfo_t request;
    // With no callback libuv does the lookup at once on this thread, so no request is left pending
    // on the loop being walked. NI_NUMERICSERV keeps the service as a number, as the port is
    // written separately.
    if (uv_getnameinfo(handle->loop, &request, nullptr, address, NI_NUMERICSERV) == 0) {
      host = request.host;
    }
  }
  // Reached when the lookup was skipped or failed. If the address has no numeric form either,
  // "host" is left out and only the port is written.
  if (host.empty()) {
    char numeric[INET6_ADDRSTRLEN + 20];
    if (uv_ip_name(address, numeric, sizeof(numeric)) == 0) host = numeric;
  }
  if (!host.empty()) json->Member("host", host);
  // The port is stored in network byte order, so `ntohs` must be applied before it is written.
  // Port 8080 is the bytes 1f 90, which a little-endian machine would otherwise show as 36895.
  const uint16_t port = address->sa_family == AF_INET6
                            ? reinterpret_cast<const sockaddr_in6*>(address)->sin6_port
                            : reinterpret_cast<const sockaddr_in*>(address)->sin_port;
  json->Member("port", static_cast<int32_t>(ntohs(port)));
  json->CloseObject();
}

// Serves TCP and UDP alike, as their libuv getters have the same shape apart from the handle type.
// A getter that fails, such as the peer query on a listening socket, gives a null endpoint.
template <typename Handle>
void ReportSocketEndpoints(Handle* handle, int (*local)(const Handle*, sockaddr*, int*),
                           int (*remote)(const Handle*, sockaddr*, int*), const HandleWalk& walk) {
  // Large enough for an IPv4 or an IPv6 address. Both queries share it, so the local endpoint has
  // to be written before the remote one is asked for.
  sockaddr_storage storage;
  auto* address = reinterpret_cast<sockaddr*>(&storage);
  int length = sizeof(storage);
  auto* base = reinterpret_cast<uv_handle_t*>(handle);
  ReportEndpoint(base, local(handle, address, &length) == 0 ? address : nullptr,
                 kLocalEndpointKey, walk);
  // The first query replaced `length` with the size of the address it stored, so the full capacity
  // is set again.
  length = sizeof(storage);
  ReportEndpoint(base, remote(handle, address, &length) == 0 ? address : nullptr,
                 kRemoteEndpointKey, walk);
}

// A name of variable length: asked once for its size, then into a buffer
// of that size. Nothing when the query fails.
template <typename Query>
std::optional<std::string> ReadName(Query query) {
  // Nothing fits in a size of 0, so a name that exists is expected to answer UV_ENOBUFS and put
  // the size it needs into `size`. Success here means an empty name; another status means there is
  // none to read.
  char probe[1];
  size_t size = 0;
  int status = query(probe, &size);
  if (status == 0) return std::string();
  if (status != UV_ENOBUFS) return std::nullopt;
  // One byte more than asked for, so the terminator fits whether or not the reported size counts
  // it.
  std::string buffer(size + 1, '\0');
  size = buffer.size();
  if (query(buffer.data(), &size) != 0) return std::nullopt;
  // On success `size` is the length of the name, and cutting the string there removes the padding
  // zeros. The comparison keeps the resize from growing the string.
  buffer.resize(size < buffer.size() ? size : buffer.size());
  return buffer;
}

void WriteOptionalName(JsonEmitter* json, const char* key, const std::optional<std::string>& name) {
  // A failed query and an empty name look the same in the report: both are null, so the key is
  // present either way.
  if (name.has_value() && !name->empty()) {
    json->Member(key, *name);
  } else {
    json->Member(key, Null());
  }
}

// Reached only for UV_FS_EVENT and UV_FS_POLL handles; whatever is not the first is cast to the
// second. A new caller must keep to these two types.
void ReportWatchedPath(uv_handle_t* handle, JsonEmitter* json) {
  std::optional<std::string> path;
  if (handle->type == UV_FS_EVENT) {
    path = ReadName([handle](char* buffer, size_t* size) {
      return uv_fs_event_getpath(reinterpret_cast<uv_fs_event_t*>(handle), buffer, size);
    });
  } else {
    path = ReadName([handle](char* buffer, size_t* size) {
      return uv_fs_poll_getpath(reinterpret_cast<uv_fs_poll_t*>(handle), buffer, size);
    });
  }
  WriteOptionalName(json, "filename", path);
}

void ReportPipeNames(uv_pipe_t* pipe, JsonEmitter* json) {
  WriteOptionalName(json, kLocalEndpointKey, ReadName([pipe](char* buffer, size_t* size) {
                      return uv_pipe_getsockname(pipe, buffer, size);
                    }));
  WriteOptionalName(json, kRemoteEndpointKey, ReadName([pipe](char* buffer, size_t* size) {
                      return uv_pipe_getpeername(pipe, buffer, size);
                    }));
}

void ReportBufferSizes(uv_handle_t* handle, JsonEmitter* json) {
  // The value passed in matters: 0 asks libuv to read the size, while another number would set it
  // on the live socket. Both variables must therefore start at 0. A failed query is written as 0.
  int send_size = 0;
  if (uv_send_buffer_size(handle, &send_size) != 0) send_size = 0;
  int receive_size = 0;
  if (uv_recv_buffer_size(handle, &receive_size) != 0) receive_size = 0;
  json->Member("sendBufferSize", static_cast<int32_t>(send_size));
  json->Member("receiveBufferSize", static_cast<int32_t>(receive_size));
}

// The callback of uv_walk, run once for each handle, with `arg` pointing at the HandleWalk. It
// writes one complete array element, so "loopHandles" must be open when the walk starts.
void ReportLoopHandle(uv_handle_t* handle, void* arg) {
  const HandleWalk& walk = *static_cast<HandleWalk*>(arg);
  JsonEmitter* json = walk.json;
  // A directly started child's watcher is reported as its process.
  auto watcher = walk.diagnostics->child_watchers.find(handle);
  const bool child_watcher = watcher != walk.diagnostics->child_watchers.end();
  // `type` chooses the name and the members that are reported, while `handle->type` remains the
  // real type of the memory. Casts have to respect the second.
  const uv_handle_type type = child_watcher ? UV_PROCESS : handle->type;
  json->OpenObjectElement();
  json->Member("type", uv_handle_type_name(type));
  json->Member(kActiveKey, uv_is_active(handle) != 0);
  json->Member("referenced", uv_has_ref(handle) != 0);
  json->Member(kAddressKey, AddressToHexText(handle));

  switch (type) {
    case UV_FS_EVENT:
    case UV_FS_POLL:
      ReportWatchedPath(handle, json);
      break;
    case UV_NAMED_PIPE:
      ReportPipeNames(reinterpret_cast<uv_pipe_t*>(handle), json);
      break;
    case UV_PROCESS:
      // A child watcher is not a uv_process_t, so its process id comes from the map and the cast
      // is made only for true process handles.
      json->Member("pid", static_cast<int32_t>(
                              child_watcher
                                  ? watcher->second
                                  : uv_process_get_pid(reinterpret_cast<uv_process_t*>(handle))));
      break;
    case UV_TCP:
      ReportSocketEndpoints(reinterpret_cast<uv_tcp_t*>(handle), uv_tcp_getsockname,
                            uv_tcp_getpeername, walk);
      ReportBufferSizes(handle, json);
      break;
    case UV_UDP:
      ReportSocketEndpoints(reinterpret_cast<uv_udp_t*>(handle), uv_udp_getsockname,
                            uv_udp_getpeername, walk);
      ReportBufferSizes(handle, json);
      break;
    case UV_TIMER: {
      auto* timer = reinterpret_cast<uv_timer_t*>(handle);
      // The time cached by the loop, in milliseconds, on the same clock as `timeout`. It is not
      // refreshed here, so a long-running callback can make it lag behind real time.
      const uint64_t now = uv_now(handle->loop);
      json->Member("repeat", static_cast<uint64_t>(uv_timer_get_repeat(timer)));
      // The subtraction is unsigned and the cast turns a wrapped result negative. With a timeout
      // of 1500 and a time of 1200 this is 300; the other way round it is -300 and "expired" is
      // true.
      json->Member("msUntilFire", static_cast<int64_t>(timer->timeout - now));
      json->Member("expired", now >= timer->timeout);
      break;
    }
    case UV_TTY: {
      int width;
      int height;
      if (uv_tty_get_winsize(reinterpret_cast<uv_tty_t*>(handle), &width, &height) == 0) {
        json->Member("width", static_cast<int32_t>(width));
        json->Member("height", static_cast<int32_t>(height));
      }
      break;
    }
    case UV_SIGNAL: {
      const int signal = reinterpret_cast<uv_signal_t*>(handle)->signum;
      json->Member("signal", static_cast<int32_t>(signal));
      json->Member("signalName", SignalName(signal));
      break;
    }
    default:
      break;
  }

  // Tests the real type, not the reported one, because the cast below needs memory that is a
  // stream. UDP handles are not streams in libuv and get none of these members.
  if (handle->type == UV_NAMED_PIPE || handle->type == UV_TCP || handle->type == UV_TTY) {
    auto* stream = reinterpret_cast<uv_stream_t*>(handle);
    json->Member("writeQueueSize", static_cast<uint64_t>(uv_stream_get_write_queue_size(stream)));
    json->Member("readable", uv_is_readable(stream) != 0);
    json->Member("writable", uv_is_writable(stream) != 0);
  }
  json->CloseObject();
}

// Without an environment there is no loop to describe and the array stays empty.
void WriteLoopHandles(JsonEmitter* json, Environment* env, bool exclude_network) {
  json->OpenArray("loopHandles");
  if (env != nullptr) {
    uv_loop_t* loop = env->event_loop();
    HandleWalk walk = {json, exclude_network, &env->diagnostics()};
    // The walk runs to its end before returning, so `walk` may live on this stack frame.
    uv_walk(loop, ReportLoopHandle, &walk);
    // The loop is not a handle and uv_walk does not visit it, so it is added by hand as the last
    // element.
    json->OpenObjectElement();
    json->Member("type", "loop");
    json->Member(kActiveKey, uv_loop_alive(loop) != 0);
    json->Member(kAddressKey, AddressToHexText(loop));
    // Converts libuv's nanoseconds: 2500000 becomes 2.5. The count stays at 0 unless the loop was
    // set up to measure its idle time.
    json->Member("idleTimeMs", static_cast<double>(uv_metrics_idle_time(loop)) / kIdleTimeDivisor);
    json->CloseObject();
  }
  json->CloseArray();
}

// ---- Environment and shared objects -----------------------------------------

void WriteEnvironmentVariables(JsonEmitter* json) {
  std::vector<std::pair<std::string, std::string>> variables;
  {
    // Held while libuv reads the environment and the strings are copied, so that a change made
    // under the same lock cannot move them midway. It is a plain mutex, so the caller must not
    // already hold it.
    std::lock_guard<std::mutex> lock(EnvironMutex());
    uv_env_item_t* items;
    int count;
    if (uv_os_environ(&items, &count) == 0) {
      variables.reserve(static_cast<size_t>(count));
      for (int i = 0; i < count; ++i) variables.emplace_back(items[i].name, items[i].value);
      uv_os_free_environ(items, count);
    }
  }
  json->OpenObject("environmentVariables");
  for (const auto& variable : variables) json->Member(variable.first.c_str(), variable.second);
  json->CloseObject();
}

void WriteSharedObjects(JsonEmitter* json) {
  json->OpenArray("sharedObjects");
  for (const std::string& name : ListLoadedModules()) json->Element(name);
  json->CloseArray();
}

// Without an environment there are no options to ask, and the network sections are included.
bool ExcludeNetwork(Environment* env) {
  return env != nullptr && env->isolate_data()->options()->reportExcludeNetwork;
}

bool ReportCompact() {
  std::lock_guard<std::mutex> lock(OptionsMutex());
  return ProcessOptions()->reportCompact;
}

// A std::streambuf over a C stream, so that the document goes out through
// stdio's buffer whatever the destination.
class StdioStreamBuf : public std::streambuf {
 public:
  // Borrows the stream: closing or flushing it stays with the caller.
  explicit StdioStreamBuf(FILE* file) : file_(file) {}

 protected:
  // No put area is ever set, so each single character comes here and goes straight to stdio. An
  // end-of-file argument carries no character and is answered with a value that means success.
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    return fputc(c, file_) == EOF ? traits_type::eof() : c;
  }
  // Takes whole runs of text in one call. A short count from `fwrite` reaches the std::ostream,
  // which marks itself bad.
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    return static_cast<std::streamsize>(fwrite(text, 1, static_cast<size_t>(count), file_));
  }

 private:
  FILE* file_;
};

}  // namespace

// An object must have a string under "stack"; a string is its own text; another value is
// converted, so 42 gives "42". The `context` must not be empty, which WriteScriptStack checks
// before calling.
std::optional<std::string> ErrorStackText(engine::Isolate* isolate,
                                          engine::Local<engine::Context> context,
                                          engine::Local<engine::Value> error) {
  if (error.IsEmpty()) return std::nullopt;
  // A getter for "stack" or a conversion may throw, as converting a symbol does. The exception
  // ends here and the caller sees no text.
  engine::TryCatch try_catch(isolate);
  engine::Local<engine::Value> text = error;
  if (error->IsObject()) {
    engine::Local<engine::String> key;
    if (!engine::String::NewFromUtf8(isolate, kFramesKey).ToLocal(&key) ||
        !error.As<engine::Object>()->Get(context, key).ToLocal(&text) || !text->IsString()) {
      return std::nullopt;
    }
  } else if (!error->IsString()) {
    engine::Local<engine::String> converted;
    if (!error->ToString(context).ToLocal(&converted)) return std::nullopt;
    text = converted;
  }
  return Utf8Text(isolate, text).ToString();
}

// Writes the sections in the fixed order of the document. It takes the options and environment
// locks along the way, so it must be called with neither held.
void DiagnosticReport(engine::Isolate* isolate, Environment* env, const char* message,
                      const char* trigger, const std::string& file_name, std::ostream& out,
                      engine::Local<engine::Value> error, bool compact) {
  // Default settings are put in place for the document, so that a base, width or precision set by
  // the caller cannot change how numbers are written. The caller's own come back after the flush.
  std::ios saved_format(nullptr);
  saved_format.copyfmt(out);
  out.copyfmt(std::ios(nullptr));
  const bool exclude_network = ExcludeNetwork(env);

  JsonEmitter json(&out, compact);
  json.OpenDocument();
  WriteHeader(&json, env, message, trigger, file_name, exclude_network);
  if (isolate != nullptr) {
    // The handles created for the context and the error's properties are released with this scope.
    engine::HandleScope scope(isolate);
    engine::Local<engine::Context> context;
    if (env != nullptr) {
      context = env->context();
    } else if (isolate->InContext()) {
      context = isolate->GetCurrentContext();
    }
    if (context.IsEmpty()) {
      WriteScriptStack(&json, isolate, context, trigger, error);
    } else {
      // Reading the error's properties needs an entered context, and the scope leaves it again
      // before the heap is read. An empty context cannot be entered, hence the two branches.
      engine::Context::Scope context_scope(context);
      WriteScriptStack(&json, isolate, context, trigger, error);
    }
    WriteHeap(&json, isolate);
  }
  WriteNativeStack(&json);
  WriteResourceUsage(&json);
  WriteLoopHandles(&json, env, exclude_network);
  json.OpenArray("workers");
  if (env != nullptr) {
    // Each text is already a JSON document, so it goes in raw; writing it as an ordinary element
    // would quote it. The compact setting of this report does not reach it.
    for (const std::string& text : CollectWorkerReports(env, trigger)) json.RawElement(text);
  }
  json.CloseArray();
  WriteEnvironmentVariables(&json);
  WriteSharedObjects(&json);
  json.CloseDocument();
  out.flush();
  out.copyfmt(saved_format);
}

void ReportToText(engine::Isolate* isolate, Environment* env, const char* message,
                  const char* trigger, engine::Local<engine::Value> error, std::ostream& out) {
  // The empty file name makes "filename" null in the header, and the last argument asks for
  // indented output.
  DiagnosticReport(isolate, env, message, trigger, std::string(), out, error, false);
}

std::string WriteDiagnosticReport(engine::Isolate* isolate, Environment* env,
                                  const char* message, const char* trigger,
                                  const std::string& file_name,
                                  engine::Local<engine::Value> error) {
  std::string name = file_name;
  std::string directory;
  {
    // Both settings are copied in one go, and the lock is gone before the report starts.
    // WriteHeader and ReportCompact take the same mutex, so holding it further down would
    // deadlock.
    std::lock_guard<std::mutex> lock(OptionsMutex());
    if (name.empty()) name = ProcessOptions()->reportFileName;
    directory = ProcessOptions()->reportDirectory;
  }
  if (name.empty()) {
    // Thread 0 stands in the name when there is no environment to give an id.
    name = MakeDiagnosticFileName(env != nullptr ? env->thread_id() : 0, kFilePrefix,
                                  kFileExtension);
  }

  FILE* stream;
  // The two names are compared as they stand and the directory is not applied to them. A file
  // really called "stdout" therefore cannot be chosen by that bare name.
  if (name == "stdout") {
    stream = stdout;
  } else if (name == "stderr") {
    stream = stderr;
  } else {
    // The directory is put in front of given, configured and generated names alike: "out" and
    // "a.json" give "out/a.json". The directory must exist, as it is not created here.
    const std::string path = directory.empty() ? name : directory + "/" + name;
    uv_fs_t request;
    // Without a loop or callback the open is done at once and returns the descriptor or a negated
    // error number. O_CLOEXEC keeps child processes from inheriting the file.
    const int fd = uv_fs_open(nullptr, &request, path.c_str(),
                              UV_FS_O_WRONLY | UV_FS_O_CREAT | UV_FS_O_TRUNC | O_CLOEXEC, 0600,
                              nullptr);
    uv_fs_req_cleanup(&request);
    stream = fd < 0 ? nullptr : fdopen(fd, "wb");
    if (stream == nullptr) {
      // Read before `close`, which may change errno. A failed open carries its number in the
      // negative result, while a failed `fdopen` leaves it in errno.
      const int error_number = fd < 0 ? -fd : errno;
      if (fd >= 0) close(fd);
      std::string line = "Cannot open the diagnostic report file " + name;
      if (!directory.empty()) line += " in directory " + directory;
      line += " (errno " + std::to_string(error_number) + ": " + strerror(error_number) + ")\n";
      WriteToStdStream(stderr, line);
      fflush(stderr);
      return std::string();
    }
    PrintToStream(stderr, "Writing a diagnostic report to file: %s\n", name);
    fflush(stderr);
  }

  {
    // The buffer and stream live in this block so that they are gone before the FILE they point at
    // is closed.
    StdioStreamBuf buffer(stream);
    std::ostream out(&buffer);
    DiagnosticReport(isolate, env, message, trigger, name, out, error, ReportCompact());
  }
  const bool to_stderr = stream == stderr;
  // The standard streams belong to the process and are flushed, not closed. Flushing the
  // std::ostream does not reach stdio's buffer, so this flush or the close is what pushes out the
  // last bytes.
  if (stream == stdout || to_stderr) {
    fflush(stream);
  } else {
    fclose(stream);
  }
  // Left out when the report itself went to standard error, so that no extra line follows the
  // document there.
  if (!to_stderr) {
    WriteToStdStream(stderr, "The diagnostic report is complete.\n");
    fflush(stderr);
  }
  return name;
}

}  // namespace fesk
