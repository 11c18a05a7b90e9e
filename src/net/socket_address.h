// Socket addresses: NetAddress, an immutable IPv4 or IPv6 address with a
// port (and, for IPv6, a flow label) shared by reference count between
// script objects, block-list rules and messages to other threads; its
// script class SocketAddress; and the comparisons the block list matches
// with, in which an IPv4 address equals its IPv4-mapped IPv6 form
// (::ffff:a.b.c.d).
//
// Easy to get wrong: the storage holds the system's sockaddr_in or
// sockaddr_in6 as libuv fills it, so the port and the flow label are in
// network byte order there; the accessors give them in host order. A
// NetAddress is never written after it is made: threads share it freely.
#ifndef FESK_NET_SOCKET_ADDRESS_H_
#define FESK_NET_SOCKET_ADDRESS_H_

#include <sys/socket.h>
#include <uv.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/binding_object.h"
#include "core/binding_table.h"
#include "core/memory_graph.h"
#include "engine/engine.h"

namespace fesk {

class Environment;
class ExternalRefRegistry;

class NetAddress : public HeapRetainer {
 public:
  // An empty address (family 0).
  NetAddress();

  // The address of `text` for `family` (AF_INET or AF_INET6; any other is
  // an assertion failure) and `port`; false when the text does not parse.
  bool Parse(int family, const char* text, int port);
  // The peer's and the local name of a UDP handle; empty when libuv fails.
  static NetAddress FromUdpPeerName(const uv_udp_t* handle);
  static NetAddress FromUdpName(const uv_udp_t* handle);

  int family() const { return storage_.ss_family; }
  int port() const;
  // 0 for IPv4. The label must fit its 20 bits.
  uint32_t flow_label() const;
  void set_flow_label(uint32_t label);
  const sockaddr* data() const { return reinterpret_cast<const sockaddr*>(&storage_); }
  // The 4 or 16 address bytes, network order.
  const uint8_t* address_bytes() const;
  // The address alone: no port, brackets or scope.
  std::string ToText() const;

  void MemoryInfo(MemoryGraph*) const override {}
  const char* MemoryInfoName() const override { return "SocketAddress"; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  using UdpNameQuery = int (*)(const uv_udp_t*, sockaddr*, int*);
  static NetAddress FromUdpQuery(const uv_udp_t* handle, UdpNameQuery query);

  sockaddr_storage storage_;
};

// -2 when the two cannot be ordered (an IPv6 address that is not
// IPv4-mapped against an IPv4 one, or an empty address), else -1, 0, 1.
int NetAddressCompare(const NetAddress& a, const NetAddress& b);
bool NetAddressSame(const NetAddress& a, const NetAddress& b);
// Whether `a` lies in `network`/`prefix` (at most 32 for an IPv4 network,
// 128 for IPv6).
bool NetAddressInNetwork(const NetAddress& a, const NetAddress& network, int prefix);

class NetAddressWrap : public BindingObject {
 public:
  using Info = engine::FunctionCallbackInfo<engine::Value>;

  NetAddressWrap(Environment* env, engine::Local<engine::Object> object,
                 std::shared_ptr<NetAddress> address);

  // The class, which the environment keeps (made on first use).
  static const BindingClass kClass;
  static engine::Local<engine::FunctionTemplate> GetTemplate(Environment* env);
  static bool HasInstance(Environment* env, engine::Local<engine::Value> value);
  // A new wrapper in `context`, pinned by the returned reference; none when
  // its object cannot be made.
  static StrongRef Create(Environment* env, engine::Local<engine::Context> context,
                          std::shared_ptr<NetAddress> address);

  const std::shared_ptr<NetAddress>& address() const { return address_; }

  static void New(const Info& info);
  static void Detail(const Info& info);
  static void ToObject(const Info& info);
  static void FlowLabel(const Info& info);

  TransferMode GetTransferMode() const override { return TransferMode::kCloneable; }
  std::unique_ptr<TransferData> CloneForMessage() const override;

  void MemoryInfo(MemoryGraph* graph) const override { graph->TrackField("address", address_.get()); }
  const char* MemoryInfoName() const override { return "SocketAddressWrap"; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  std::shared_ptr<NetAddress> address_;
};

// What a message carries for a SocketAddress: the same address.
class NetAddressTransfer : public TransferData {
 public:
  explicit NetAddressTransfer(std::shared_ptr<NetAddress> address) : address_(std::move(address)) {}
  StrongRef Deserialize(Environment* env, engine::Local<engine::Context> context) override {
    return NetAddressWrap::Create(env, context, address_);
  }

 private:
  std::shared_ptr<NetAddress> address_;
};


}  // namespace fesk

#endif  // FESK_NET_SOCKET_ADDRESS_H_
