// The resolver channel: a c-ares channel driven by the environment's loop.
// c-ares opens and closes its own sockets and tells us through the
// socket-state callback; each watched socket gets a poll handle, and one
// repeating timer lets c-ares expire and retry queries.
//
// Choices made here:
//  - The timer is started only once a socket's poll handle is ready. A
//    socket whose poll handle cannot be set up is left unwatched, but the
//    timer still runs for it, and the time-out processing does not insist on
//    a watched socket: c-ares then times the query out and closes the
//    socket, and the timer is closed once no socket is left.
//  - The library's process-wide initialisation and clean-up run under one
//    mutex: channels of several environments (workers) share them.
#include "net/dns_channel.h"

#include <arpa/inet.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "core/assert.h"
#include "core/binding_methods.h"
#include "core/coded_errors.h"
#include "core/environment.h"
#include "core/trace_events.h"
#include "core/value_bytes.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

std::mutex resolver_mutex;
TraceSiteSlot cancel_trace_site;
constexpr char kDnsTraceCategory[] = "fesk.dns.native";

// Indexed directly by c-ares status number, so the order of the entries must follow the library's
// numbering. Slot 0 is null because success has no code word; DnsStatusText keeps that slot from
// being returned.
constexpr const char* kStatusTexts[] = {
    nullptr,          "ENODATA",   "EFORMERR",        "ESERVFAIL",     "ENOTFOUND",
    "ENOTIMP",        "EREFUSED",  "EBADQUERY",       "EBADNAME",      "EBADFAMILY",
    "EBADRESP",       "ECONNREFUSED", "ETIMEOUT",     "EOF",           "EFILE",
    "ENOMEM",         "EDESTRUCTION", "EBADSTR",      "EBADFLAGS",     "ENONAME",
    "EBADHINTS",      "ENOTINITIALIZED", "ELOADIPHLPAPI", "EADDRGETNETWORKPARAMS",
    "ECANCELLED",
};

// Only builds the error object; the caller has to throw it.
engine::Local<engine::Value> NewError(engine::Isolate* isolate, const char* text) {
  return engine::Exception::Error(engine::String::NewFromUtf8(isolate, text).ToLocalChecked());
}

// Source addresses: parsed into one of the two families.
struct LocalAddress {
  // Zero until an address has been parsed. The bytes are in network order; an IPv4 address fills
  // the first four of them, an IPv6 address all sixteen.
  int family = 0;
  unsigned char bytes[16] = {};
};

// Tries IPv4 first, then IPv6. On false `out->family` is left as it was, so only a true result
// makes the address usable.
bool ParseLocalAddress(const char* text, LocalAddress* out) {
  if (uv_inet_pton(AF_INET, text, out->bytes) == 0) {
    out->family = AF_INET;
    return true;
  }
  if (uv_inet_pton(AF_INET6, text, out->bytes) == 0) {
    out->family = AF_INET6;
    return true;
  }
  return false;
}

// Anything but AF_INET is applied as IPv6, so callers must have set the family first.
void ApplyLocalAddress(ares_channel channel, const LocalAddress& address) {
  if (address.family == AF_INET) {
    uint32_t network_order;
    memcpy(&network_order, address.bytes, 4);
    // c-ares takes the IPv4 address in host order while the parsed bytes are in network order:
    // bytes 1, 2, 3, 4 must arrive as 0x01020304. The IPv6 call takes the bytes as they are.
    ares_set_local_ip4(channel, ntohl(network_order));
  } else {
    ares_set_local_ip6(channel, address.bytes);
  }
}

}  // namespace

// Never returns null: 12 gives "ETIMEOUT", while 0, negative numbers and anything above 24 give
// "EUNKNOWN". The bounds must move together with kStatusTexts.
const char* DnsStatusText(int status) {
  if (status >= 1 && status <= 24) return kStatusTexts[status];
  return "EUNKNOWN";
}

void ResolverSocketTask::MemoryInfo(MemoryGraph* graph) const {
  graph->TrackField("channel", channel);
}

// Only stores the settings. There is no library channel until Setup succeeds, which is why the
// script methods test library_channel_ before using it.
ResolverChannelWrap::ResolverChannelWrap(Environment* env, engine::Local<engine::Object> object,
                                         int32_t timeout, int32_t tries)
    : AsyncResourceWrap(env, object, PROVIDER_DNSCHANNEL), timeout_(timeout), tries_(tries) {}

ResolverChannelWrap::~ResolverChannelWrap() {
  // Destroying the channel closes its sockets, which reports each through
  // the socket-state callback and so closes the tasks.
  if (library_channel_ != nullptr) ares_destroy(library_channel_);
  // Set once a Setup has succeeded, and kept even if a later rebuild in EnsureServers fails, so
  // the library's clean-up runs here exactly once per successful initialisation. It comes after
  // ares_destroy, which still needs the library.
  if (library_initialized_) {
    std::lock_guard<std::mutex> lock(resolver_mutex);
    ares_library_cleanup();
  }
  // Normally a no-op, as closing the last task has already closed the timer. It and the loop below
  // catch whatever the socket reports left behind; the loop ends because CloseTask removes its
  // task from the map.
  CloseTimer();
  while (!tasks_.empty()) CloseTask(tasks_.begin()->second);
}

void ResolverChannelWrap::MemoryInfo(MemoryGraph* graph) const {
  if (timer_ != nullptr) graph->AddVertex("timer", sizeof(uv_timer_t), "timer");
  for (const auto& entry : tasks_) graph->TrackField("task", entry.second);
}

// Creates the library channel from the stored settings; on failure it throws a script error and
// returns false. It runs from New and again from EnsureServers, which must have destroyed the old
// channel first, as library_channel_ is overwritten.
bool ResolverChannelWrap::Setup() {
  ares_options options;
  memset(&options, 0, sizeof(options));
  // With this flag c-ares passes answers such as SERVFAIL or REFUSED on to the query's callback
  // instead of dropping them and trying another server.
  options.flags = ARES_FLAG_NOCHECKRESP;
  options.timeout = timeout_;
  options.tries = tries_;
  options.sock_state_cb = OnSocketState;
  options.sock_state_cb_data = this;
  // c-ares reads only the option fields whose bit is set here, so a new option needs both its
  // field and its bit. What is not in the mask, such as the server list, comes from the system's
  // configuration. ARES_OPT_TIMEOUTMS makes the timeout count in milliseconds.
  const int mask = ARES_OPT_FLAGS | ARES_OPT_TRIES | ARES_OPT_SOCK_STATE_CB | ARES_OPT_TIMEOUTMS;

  // A rebuild keeps the initialisation of the first Setup; a second one would need a clean-up of
  // its own, and the destructor does just one.
  if (!library_initialized_) {
    std::lock_guard<std::mutex> lock(resolver_mutex);
    int status = ares_library_init(ARES_LIB_INIT_ALL);
    if (status != ARES_SUCCESS) {
      isolate()->ThrowException(NewError(isolate(), DnsStatusText(status)));
      return false;
    }
  }
  int status = ares_init_options(&library_channel_, &options, mask);
  if (status != ARES_SUCCESS) {
    // Null marks the channel as unusable: the destructor then skips ares_destroy and the script
    // methods return early.
    library_channel_ = nullptr;
    // Undoes the initialisation made by this very call. On a rebuild the flag is already set, and
    // the destructor does the clean-up instead.
    if (!library_initialized_) {
      std::lock_guard<std::mutex> lock(resolver_mutex);
      ares_library_cleanup();
    }
    isolate()->ThrowException(NewError(isolate(), DnsStatusText(status)));
    return false;
  }
  library_initialized_ = true;
  return true;
}

// Picks up servers that were configured after the channel was made. It acts only when the last
// query ended in ECONNREFUSED and the servers are still those c-ares found itself. If they turn
// out to be just its built-in fallback, the channel is destroyed and set up anew, which reads the
// system's configuration again.
void ResolverChannelWrap::EnsureServers() {
  if (last_query_ok_ || !servers_are_default_) return;
  ares_addr_port_node* servers = nullptr;
  ares_get_servers_ports(library_channel_, &servers);
  if (servers == nullptr) return;
  // The fallback is recognised as a single IPv4 loopback entry with both ports 0. A second server,
  // another address or an explicit port means a real configuration.
  const bool fallback = servers->next == nullptr && servers->family == AF_INET &&
                        servers->addr.addr4.s_addr == htonl(INADDR_LOOPBACK) &&
                        servers->udp_port == 0 && servers->tcp_port == 0;
  ares_free_data(servers);
  if (!fallback) {
    // Real servers were found, so later calls return at the first test without asking c-ares
    // again.
    servers_are_default_ = false;
    return;
  }
  // Ends the queries still pending on the old channel and reports its sockets closed through
  // OnSocketState, so tasks_ is emptied before the new channel opens sockets of its own.
  ares_destroy(library_channel_);
  library_channel_ = nullptr;
  CloseTimer();
  // A failure leaves the channel without a library channel; the query that
  // asked is then refused by its caller, and the exception is dropped there.
  static_cast<void>(Setup());
}

// Must be paired with one QueryFinished for each query: SetServers refuses to work while the count
// is not zero.
void ResolverChannelWrap::QueryStarted() {
  ++active_queries_;
  CHECK_GE(active_queries_, 0);
}

void ResolverChannelWrap::QueryFinished(int status) {
  // Only a refused connection counts as a bad result, as it hints that no server is listening;
  // after a time-out or ENOTFOUND this stays true and EnsureServers does nothing.
  last_query_ok_ = status != ARES_ECONNREFUSED;
  --active_queries_;
  CHECK_GE(active_queries_, 0);
}

// Called by c-ares whenever its interest in a socket changes. Interest in reading or writing
// creates or updates the socket's task; neither means the socket is about to close, so its task
// goes too.
void ResolverChannelWrap::OnSocketState(void* data, ares_socket_t socket, int readable,
                                        int writable) {
  auto* channel = static_cast<ResolverChannelWrap*>(data);
  auto found = channel->tasks_.find(socket);
  if (readable || writable) {
    ResolverSocketTask* task;
    if (found == channel->tasks_.end()) {
      task = new ResolverSocketTask(channel, socket);
      // Whatever happens to the poll handle, c-ares needs its time-outs
      // processed for the query on this socket (see the heading).
      channel->StartTimer();
      if (uv_poll_init_socket(channel->env()->event_loop(), &task->poll, socket) != 0) {
        // The task has not been put into tasks_, so it is deleted directly rather than through
        // CloseTask.
        delete task;
        return;
      }
      // OnPoll and the close callback in CloseTask both find the task through this pointer.
      task->poll.data = task;
      channel->tasks_.emplace(socket, task);
    } else {
      task = found->second;
    }
    // On a handle that is already polling this replaces the watched events, so a change from
    // writable to readable needs no stop first.
    uv_poll_start(&task->poll, (readable ? UV_READABLE : 0) | (writable ? UV_WRITABLE : 0),
                  OnPoll);
    return;
  }
  // A socket whose poll handle could not be set up has no task.
  if (found != channel->tasks_.end()) channel->CloseTask(found->second);
  if (channel->tasks_.empty()) channel->CloseTimer();
}

// The map entry goes at once, so a new socket that gets the same number finds no stale task. The
// task's memory must outlive this call, because libuv uses the embedded poll handle until its
// close callback has run; the callback frees it.
void ResolverChannelWrap::CloseTask(ResolverSocketTask* task) {
  tasks_.erase(task->socket);
  env()->CloseHandle(reinterpret_cast<uv_handle_t*>(&task->poll), [](uv_handle_t* handle) {
    delete static_cast<ResolverSocketTask*>(handle->data);
  });
}

void ResolverChannelWrap::OnPoll(uv_poll_t* handle, int status, int events) {
  auto* task = static_cast<ResolverSocketTask*>(handle->data);
  ResolverChannelWrap* channel = task->channel;
  // Socket activity restarts the timer's period, so OnTimeout fires only after a full period
  // without any. The test is needed because CloseTimer sets the pointer to null.
  if (channel->timer_ != nullptr) uv_timer_again(channel->timer_);
  if (status < 0) {
    // An error on the socket: let c-ares read and write it to find out.
    ares_process_fd(channel->library_channel_, task->socket, task->socket);
    return;
  }
  // ARES_SOCKET_BAD tells c-ares to skip that direction. This call may close the socket and
  // thereby the task, so `task` is not touched afterwards.
  ares_process_fd(channel->library_channel_,
                  (events & UV_READABLE) ? task->socket : ARES_SOCKET_BAD,
                  (events & UV_WRITABLE) ? task->socket : ARES_SOCKET_BAD);
}

void ResolverChannelWrap::OnTimeout(uv_timer_t* handle) {
  auto* channel = static_cast<ResolverChannelWrap*>(handle->data);
  CHECK_EQ(channel->timer_, handle);
  // With no socket for either direction c-ares only handles queries whose time is up, retrying or
  // failing them.
  ares_process_fd(channel->library_channel_, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
}

// Can be called for every new socket: a running timer is left alone, so its period is not pushed
// back.
void ResolverChannelWrap::StartTimer() {
  if (timer_ == nullptr) {
    timer_ = new uv_timer_t{};
    uv_timer_init(env()->event_loop(), timer_);
    timer_->data = this;
  } else if (uv_is_active(reinterpret_cast<uv_handle_t*>(timer_))) {
    return;
  }
  // The period is the query timeout, kept between 1 ms and one second: 0 gives 1, 250 gives 250,
  // 5000 gives 1000. A negative timeout becomes a huge number in the unsigned comparison and so
  // also gives 1000.
  uint64_t period = 1000;
  if (timeout_ == 0) {
    period = 1;
  } else if (static_cast<uint32_t>(timeout_) <= 1000) {
    period = static_cast<uint64_t>(timeout_);
  }
  uv_timer_start(timer_, OnTimeout, period, period);
}

void ResolverChannelWrap::CloseTimer() {
  if (timer_ == nullptr) return;
  env()->CloseHandle(reinterpret_cast<uv_handle_t*>(timer_),
                     [](uv_handle_t* handle) { delete reinterpret_cast<uv_timer_t*>(handle); });
  // Cleared at once although the memory is freed later in the close callback, so a following
  // StartTimer makes a fresh timer instead of reusing a closing one.
  timer_ = nullptr;
}

void ResolverChannelWrap::New(const Info& info) {
  CHECK_ARG_COUNT(info, 2);
  CHECK_ARG(info, 0, IsInt32);
  CHECK_ARG(info, 1, IsInt32);
  Environment* env = GetCallerEnvironment(info);
  engine::Local<engine::Context> context = env->context();
  auto* channel =
      new ResolverChannelWrap(env, info.This(), info[0]->Int32Value(context).FromJust(),
                              info[1]->Int32Value(context).FromJust());
  // Done before Setup, so that a channel whose setup fails is not kept alive either.
  channel->MakeWeak();
  // A failure throws from the constructor; the object goes with its handle.
  if (!channel->Setup()) return;
}

// Returns an array of [address, port] pairs, the port being the UDP one. Without a library
// channel, or if filling the array fails, the result is undefined.
void ResolverChannelWrap::GetServers(const Info& info) {
  auto* channel = BindingObject::Unwrap<ResolverChannelWrap>(info.This());
  if (channel == nullptr || channel->library_channel_ == nullptr) return;
  engine::Isolate* isolate = info.GetIsolate();
  engine::Local<engine::Context> context = channel->env()->context();
  ares_addr_port_node* servers = nullptr;
  CHECK_EQ(ares_get_servers_ports(channel->library_channel_, &servers), ARES_SUCCESS);
  engine::Local<engine::Array> result = engine::Array::New(isolate);
  uint32_t index = 0;
  bool ok = true;
  for (ares_addr_port_node* cur = servers; cur != nullptr && ok; cur = cur->next) {
    char text[INET6_ADDRSTRLEN + 19];
    // `addr` is a union, so its address serves for both families; `family` tells how to read it.
    CHECK_EQ(uv_inet_ntop(cur->family, &cur->addr, text, sizeof(text)), 0);
    engine::Local<engine::Value> pair[] = {
        engine::String::NewFromOneByte(isolate, reinterpret_cast<const uint8_t*>(text))
            .ToLocalChecked(),
        engine::Integer::New(isolate, cur->udp_port)};
    ok = result->CreateDataProperty(context, index++, engine::Array::New(isolate, pair, 2))
             .FromMaybe(false);
  }
  // c-ares allocated the list, and it is freed here even when the loop stopped early.
  ares_free_data(servers);
  if (ok) info.GetReturnValue().Set(result);
}

// Takes an array of [family, address, port] entries, with family 4 or 6, and returns a status
// number for script to check. The list is handed to c-ares only after every entry has been parsed,
// so a bad entry leaves the current servers in place.
void ResolverChannelWrap::SetServers(const Info& info) {
  auto* channel = BindingObject::Unwrap<ResolverChannelWrap>(info.This());
  if (channel == nullptr || channel->library_channel_ == nullptr) return;
  if (channel->active_queries_ != 0) {
    info.GetReturnValue().Set(kDnsQueriesPending);
    return;
  }
  CHECK_ARG(info, 0, IsArray);
  engine::Isolate* isolate = info.GetIsolate();
  engine::Local<engine::Context> context = channel->env()->context();
  engine::Local<engine::Array> list = info[0].As<engine::Array>();
  const uint32_t count = list->Length();
  if (count == 0) {
    info.GetReturnValue().Set(ares_set_servers(channel->library_channel_, nullptr));
    return;
  }
  // Sized in advance because the entries point to one another through `next`; growing the vector
  // would leave those pointers dangling.
  std::vector<ares_addr_port_node> servers(count);
  for (uint32_t i = 0; i < count; ++i) {
    engine::Local<engine::Value> element, family_value, address, port_value;
    if (!list->Get(context, i).ToLocal(&element)) return;
    CHECK(element->IsArray());
    engine::Local<engine::Array> entry = element.As<engine::Array>();
    int32_t family, port;
    // A failed read or conversion leaves the script's exception pending, so the method returns
    // without a status.
    if (!entry->Get(context, 0).ToLocal(&family_value) ||
        !family_value->Int32Value(context).To(&family) ||
        !entry->Get(context, 1).ToLocal(&address) || !entry->Get(context, 2).ToLocal(&port_value) ||
        !port_value->Int32Value(context).To(&port)) {
      return;
    }
    CHECK_NE(family, 0);
    CHECK(address->IsString());
    CHECK_NE(port, 0);
    ares_addr_port_node& server = servers[i];
    server.udp_port = port;
    server.tcp_port = port;
    Utf8Text text(isolate, address);
    int parsed;
    if (family == 4) {
      server.family = AF_INET;
      parsed = uv_inet_pton(AF_INET, text.out(), &server.addr.addr4);
    } else {
      CHECK_EQ(family, 6);
      server.family = AF_INET6;
      parsed = uv_inet_pton(AF_INET6, text.out(), &server.addr.addr6);
    }
    if (parsed != 0) {
      info.GetReturnValue().Set(ARES_EBADSTR);
      return;
    }
    // Chains the entries in script order: with three, 0 points to 1, 1 to 2, and 2 ends the list
    // with null.
    server.next = i + 1 < count ? &servers[i + 1] : nullptr;
  }
  int status = ares_set_servers_ports(channel->library_channel_, servers.data());
  // From now on EnsureServers leaves the channel alone; a rebuild would lose the servers chosen by
  // script.
  if (status == ARES_SUCCESS) channel->servers_are_default_ = false;
  info.GetReturnValue().Set(status);
}

void ResolverChannelWrap::SetLocalAddress(const Info& info) {
  auto* channel = BindingObject::Unwrap<ResolverChannelWrap>(info.This());
  if (channel == nullptr || channel->library_channel_ == nullptr) return;
  CHECK_ARG_COUNT(info, 2);
  CHECK_ARG(info, 0, IsString);
  engine::Isolate* isolate = info.GetIsolate();
  auto refuse = [&](const char* message) {
    isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kInvalidArgValue, message));
  };

  LocalAddress first;
  // The temporary Utf8Text lives until the whole condition is evaluated, so the text is valid
  // during parsing.
  if (!ParseLocalAddress(Utf8Text(isolate, info[0]).out(), &first)) {
    return refuse("Invalid IP address.");
  }
  ApplyLocalAddress(channel->library_channel_, first);

  // A single address also resets the other family, so nothing from an earlier call lingers: after
  // an IPv6 address, the local IPv4 address is set to zero, meaning no particular one. The family
  // must be set, as ApplyLocalAddress chooses by it.
  if (info[1]->IsUndefined()) {
    LocalAddress cleared;
    cleared.family = first.family == AF_INET ? AF_INET6 : AF_INET;
    return ApplyLocalAddress(channel->library_channel_, cleared);
  }
  CHECK_ARG(info, 1, IsString);
  LocalAddress second;
  if (!ParseLocalAddress(Utf8Text(isolate, info[1]).out(), &second)) {
    return refuse("Invalid IP address.");
  }
  // Each family has one local address, so a second of the same family would merely replace the
  // first.
  if (second.family == first.family) {
    return refuse(first.family == AF_INET ? "Cannot specify two IPv4 addresses."
                                          : "Cannot specify two IPv6 addresses.");
  }
  ApplyLocalAddress(channel->library_channel_, second);
}

void ResolverChannelWrap::Cancel(const Info& info) {
  auto* channel = BindingObject::Unwrap<ResolverChannelWrap>(info.This());
  if (channel == nullptr || channel->library_channel_ == nullptr) return;
  const uint8_t* flag = CachedCategoryFlag(&cancel_trace_site, kDnsTraceCategory);
  if (TraceCategoryRecords(flag)) {
    EmitTraceEvent(kTracePhaseInstant, flag, "cancel", nullptr, 0, 0, kTraceEventFlagNone);
  }
  // Ends each pending query with the status ECANCELLED through its own callback; the channel
  // itself stays usable for new queries.
  ares_cancel(channel->library_channel_);
}

namespace {

const BindingMethod kChannelMethods[] = {
    {"getServers", ResolverChannelWrap::GetServers, true},
    {"setServers", ResolverChannelWrap::SetServers},
    {"setLocalAddress", ResolverChannelWrap::SetLocalAddress},
    {"cancel", ResolverChannelWrap::Cancel},
};

}  // namespace

// Gives the table above, which is private to this file, a name the binding can include in the
// ResolverChannel class next to the query methods.
const BindingTable ResolverChannelWrap::kMethods = kChannelMethods;

}  // namespace fesk
