// The resolver channel of the DNS binding: one c-ares channel per script
// object, its sockets watched by libuv poll handles and its time-outs driven
// by one libuv timer, all on the environment's loop.
//
// Easy to get wrong: c-ares announces each socket it opens through the
// socket-state callback and later reports it closed with (0, 0); the task
// that watches a socket lives from the first announcement until its poll
// handle's close callback, never longer, and the timer exists only while
// some socket is watched. Queries hold a strong reference to their channel,
// so a channel with queries in flight is never collected.
#ifndef FESK_NET_DNS_CHANNEL_H_
#define FESK_NET_DNS_CHANNEL_H_

#include <ares.h>
#include <uv.h>

#include <cstdint>
#include <unordered_map>

#include "core/async_resource_wrap.h"
#include "core/binding_table.h"
#include "core/external_refs.h"
#include "core/memory_graph.h"

namespace fesk {

class Environment;
class ResolverChannelWrap;

// The short code word of a c-ares status (ENOTFOUND, ETIMEOUT, ...).
const char* DnsStatusText(int status);

// What SetServers returns while queries are outstanding.
constexpr int kDnsQueriesPending = -1000;

// One socket that c-ares asked to watch.
struct ResolverSocketTask final : public HeapRetainer {
  ResolverSocketTask(ResolverChannelWrap* channel, ares_socket_t socket)
      : channel(channel), socket(socket), poll{} {}
  void MemoryInfo(MemoryGraph* graph) const override;
  const char* MemoryInfoName() const override { return "ResolverTask"; }
  size_t SelfSize() const override { return sizeof(*this); }

  ResolverChannelWrap* channel;
  ares_socket_t socket;
  uv_poll_t poll;
};

class ResolverChannelWrap final : public AsyncResourceWrap {
 public:
  ResolverChannelWrap(Environment* env, engine::Local<engine::Object> object, int32_t timeout,
                      int32_t tries);
  ~ResolverChannelWrap() override;

  void MemoryInfo(MemoryGraph* graph) const override;
  const char* MemoryInfoName() const override { return "ResolverChannel"; }
  size_t SelfSize() const override { return sizeof(*this); }

  // Creates the library channel; false with an Error thrown when it fails.
  [[nodiscard]] bool Setup();
  // Before a query: when the last query met a refused connection and the
  // library still holds its fall-back server, re-create the library channel
  // so that it reads the system configuration afresh.
  void EnsureServers();

  ares_channel library_channel() const { return library_channel_; }
  int32_t active_queries() const { return active_queries_; }
  void QueryStarted();
  // Called for every reply, before script sees it.
  void QueryFinished(int status);

  // The channel class's server and cancel methods; the binding adds the
  // query methods.
  static const BindingTable kMethods;

  static void New(const engine::FunctionCallbackInfo<engine::Value>& info);
  static void GetServers(const engine::FunctionCallbackInfo<engine::Value>& info);
  static void SetServers(const engine::FunctionCallbackInfo<engine::Value>& info);
  static void SetLocalAddress(const engine::FunctionCallbackInfo<engine::Value>& info);
  static void Cancel(const engine::FunctionCallbackInfo<engine::Value>& info);

 private:
  static void OnSocketState(void* data, ares_socket_t socket, int readable, int writable);
  static void OnPoll(uv_poll_t* handle, int status, int events);
  static void OnTimeout(uv_timer_t* handle);
  void StartTimer();
  void CloseTimer();
  void CloseTask(ResolverSocketTask* task);

  uv_timer_t* timer_ = nullptr;
  ares_channel library_channel_ = nullptr;
  bool last_query_ok_ = true;
  bool servers_are_default_ = true;
  bool library_initialized_ = false;
  int32_t timeout_;
  int32_t tries_;
  int32_t active_queries_ = 0;
  std::unordered_map<ares_socket_t, ResolverSocketTask*> tasks_;
};

}  // namespace fesk

#endif  // FESK_NET_DNS_CHANNEL_H_
