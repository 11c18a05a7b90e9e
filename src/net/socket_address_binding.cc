// NetAddress, its comparisons and the SocketAddress class; and the
// "socket_address" binding, which exports SocketAddress, BlockList and the
// family numbers AF_INET and AF_INET6 (the system's own).
//
// Choices: SocketAddress(text, port, family, flowLabel) has the methods
// detail(target), toObject() and flowLabel(); detail sets address, port,
// family (the number) and flow_label. Text that does not parse for its
// family throws ERR_BLOCKLIST_REFUSED, the code of values the socket-address
// binding refuses.
//
// The flow label is kept in network byte order in sin6_flowinfo, as the
// socket interface defines that field, so that an address handed to the
// system carries the label script gave; script reads it back in host order.
#include "net/socket_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "core/assert.h"
#include "core/binding.h"
#include "core/binding_methods.h"
#include "core/coded_errors.h"
#include "core/environment.h"
#include "core/per_isolate_data.h"
#include "core/value_bytes.h"
#include "net/block_list.h"
#include "net/tcp_wrap.h"

namespace fesk {

namespace {

// Turns text or a libuv UDP handle's name into a system socket address, compares and
// prefix-matches such addresses, and exposes them to script. Script construction parses the text
// into a new address, sets the flow label for IPv6, and only then hands the address to a wrapper.
// From there the wrapper and its message clones share that one object. The comparisons work on the
// raw address bytes, after choosing a path by the two families; ports and flow labels play no part
// in them.
constexpr char kClassName[] = "SocketAddress";
constexpr uint32_t kMaxFlowLabel = 0xFFFFF;
// The first 12 bytes of an IPv4-mapped IPv6 address; the IPv4 address is the 4 bytes after them,
// hence the + 12 offsets below.
constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

// memcmp promises only the sign of its result, so a raw value could be -2 and be mistaken for
// "cannot be ordered"; this reduces it to -1, 0 or 1.
int Sign(int value) { return value < 0 ? -1 : value > 0 ? 1 : 0; }

bool IsMapped(const uint8_t* bytes16) {
  return memcmp(bytes16, kMappedPrefix, sizeof(kMappedPrefix)) == 0;
}

// An IPv4 address against an IPv6 one: -2 unless the latter is IPv4-mapped.
int CompareMapped(const NetAddress& v4, const NetAddress& v6) {
  const uint8_t* bytes16 = v6.address_bytes();
  if (!IsMapped(bytes16)) return -2;
  return Sign(memcmp(v4.address_bytes(), bytes16 + 12, 4));
}

// The ends are handled apart because shifting a 32-bit value by 32 is undefined. A prefix of 8
// shifts by 24 and gives 0xFF000000; 0 gives an empty mask, which matches every IPv4 address.
uint32_t Mask(int prefix) {
  if (prefix <= 0) return 0;
  if (prefix >= 32) return 0xFFFFFFFFu;
  return 0xFFFFFFFFu << (32 - prefix);
}

uint32_t ReadBigEndian32(const uint8_t* bytes) {
  return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
         (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
}

// Whether the top `prefix` bits (at most 128) of two IPv6 addresses agree.
bool SamePrefix(const uint8_t* a, const uint8_t* b, int prefix) {
  // Whole bytes are compared first, then the leftover bits of the next one. A prefix of 20
  // compares 2 bytes, then the top 4 bits of the third under the mask 0xF0.
  const int whole = prefix / 8;
  if (memcmp(a, b, whole) != 0) return false;
  const int bits = prefix % 8;
  // Besides saving work, this keeps a prefix of 128 from reading a[16], one past the end of the
  // address.
  if (bits == 0) return true;
  const uint8_t mask = static_cast<uint8_t>(0xFF << (8 - bits));
  return (a[whole] & mask) == (b[whole] & mask);
}

bool IsInet(int family) { return family == AF_INET || family == AF_INET6; }

}  // namespace

// Zeroing the storage gives family 0, which the accessors and comparisons treat as the empty
// address.
NetAddress::NetAddress() { memset(&storage_, 0, sizeof(storage_)); }

bool NetAddress::Parse(int family, const char* text, int port) {
  switch (family) {
    case AF_INET:
      // libuv writes the family, the port in network order and the address bytes, so a successful
      // parse fills in all that the accessors read.
      return uv_ip4_addr(text, port, reinterpret_cast<sockaddr_in*>(&storage_)) == 0;
    case AF_INET6:
      return uv_ip6_addr(text, port, reinterpret_cast<sockaddr_in6*>(&storage_)) == 0;
    default:
      CHECK(false && "an address family other than IPv4 or IPv6");
      return false;
  }
}

NetAddress NetAddress::FromUdpQuery(const uv_udp_t* handle, UdpNameQuery query) {
  NetAddress address;
  // The length goes in as the room available and comes back as the size of the address written.
  int length = sizeof(address.storage_);
  if (query(handle, reinterpret_cast<sockaddr*>(&address.storage_), &length) != 0) {
    // The family is cleared so that a failed query gives an empty address whatever the call left
    // in the storage.
    address.storage_.ss_family = 0;
    return address;
  }
  CHECK_EQ(length, address.family() == AF_INET ? static_cast<int>(sizeof(sockaddr_in))
                                               : static_cast<int>(sizeof(sockaddr_in6)));
  return address;
}

NetAddress NetAddress::FromUdpPeerName(const uv_udp_t* handle) {
  return FromUdpQuery(handle, uv_udp_getpeername);
}

NetAddress NetAddress::FromUdpName(const uv_udp_t* handle) {
  return FromUdpQuery(handle, uv_udp_getsockname);
}

int NetAddress::port() const {
  // The port is read through the structure that the family names, so an empty address is an
  // assertion failure here, as it is in address_bytes and ToText.
  CHECK(IsInet(family()));
  if (family() == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&storage_)->sin_port);
  return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_port);
}

// Gives 0 for an empty address too, where port would assert.
uint32_t NetAddress::flow_label() const {
  if (family() != AF_INET6) return 0;
  return ntohl(reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_flowinfo);
}

// Writes to the storage, so it may be called only before the address is shared, and only after
// Parse has made it an IPv6 one.
void NetAddress::set_flow_label(uint32_t label) {
  CHECK_EQ(family(), AF_INET6);
  CHECK_LE(label, kMaxFlowLabel);
  reinterpret_cast<sockaddr_in6*>(&storage_)->sin6_flowinfo = htonl(label);
}

const uint8_t* NetAddress::address_bytes() const {
  CHECK(IsInet(family()));
  if (family() == AF_INET) {
    return reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(&storage_)->sin_addr);
  }
  return reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_addr.s6_addr;
}

std::string NetAddress::ToText() const {
  char text[65];
  CHECK_EQ(uv_inet_ntop(family(), address_bytes(), text, sizeof(text)), 0);
  return text;
}

int NetAddressCompare(const NetAddress& a, const NetAddress& b) {
  const int fa = a.family();
  const int fb = b.family();
  if (fa == AF_INET && fb == AF_INET) {
    const uint32_t x = ReadBigEndian32(a.address_bytes());
    const uint32_t y = ReadBigEndian32(b.address_bytes());
    return x < y ? -1 : x > y ? 1 : 0;
  }
  // Network byte order puts the most significant byte first, so a bytewise comparison orders the
  // addresses numerically.
  if (fa == AF_INET6 && fb == AF_INET6) return Sign(memcmp(a.address_bytes(), b.address_bytes(), 16));
  if (fa == AF_INET && fb == AF_INET6) return CompareMapped(a, b);
  if (fa == AF_INET6 && fb == AF_INET) {
    const int result = CompareMapped(b, a);
    // CompareMapped takes the IPv4 address first, so the operands were swapped and the sign is
    // turned back. The -2 is passed through, as negating it would give 2.
    return result == -2 ? -2 : -result;
  }
  return -2;
}

bool NetAddressSame(const NetAddress& a, const NetAddress& b) {
  // Addresses that cannot be ordered give -2 and so count as different; two empty addresses are
  // therefore not the same.
  return NetAddressCompare(a, b) == 0;
}

bool NetAddressInNetwork(const NetAddress& a, const NetAddress& network, int prefix) {
  const int fa = a.family();
  const int fn = network.family();
  if (fa == AF_INET && fn == AF_INET) {
    const uint32_t mask = Mask(prefix);
    return (ReadBigEndian32(a.address_bytes()) & mask) ==
           (ReadBigEndian32(network.address_bytes()) & mask);
  }
  if (fa == AF_INET6 && fn == AF_INET6) {
    return SamePrefix(a.address_bytes(), network.address_bytes(), prefix);
  }
  if (fa == AF_INET && fn == AF_INET6) {
    uint8_t mapped[16];
    memcpy(mapped, kMappedPrefix, sizeof(kMappedPrefix));
    memcpy(mapped + 12, a.address_bytes(), 4);
    return SamePrefix(mapped, network.address_bytes(), prefix);
  }
  if (fa == AF_INET6 && fn == AF_INET) {
    const uint8_t* bytes16 = a.address_bytes();
    if (!IsMapped(bytes16)) return false;
    const uint32_t mask = Mask(prefix);
    return (ReadBigEndian32(bytes16 + 12) & mask) ==
           (ReadBigEndian32(network.address_bytes()) & mask);
  }
  return false;
}

NetAddressWrap::NetAddressWrap(Environment* env, engine::Local<engine::Object> object,
                               std::shared_ptr<NetAddress> address)
    : BindingObject(env, object), address_(std::move(address)) {
  MakeWeak();
}

namespace {

const BindingMethod kAddressMethods[] = {
    {"detail", NetAddressWrap::Detail},
    {"toObject", NetAddressWrap::ToObject},
    {"flowLabel", NetAddressWrap::FlowLabel, true},
};

}  // namespace

// The 1 is the internal field count. No template hook is given; the template id at the end names
// the environment's slot instead.
const BindingClass NetAddressWrap::kClass = {
    kClassName, BindingObject::ClassTemplate, New, kAddressMethods, {}, 1, nullptr,
    EnvTemplateId::socket_address_template};

engine::Local<engine::FunctionTemplate> NetAddressWrap::GetTemplate(Environment* env) {
  return KeptClassTemplate(env, kClass);
}

bool NetAddressWrap::HasInstance(Environment* env, engine::Local<engine::Value> value) {
  return GetTemplate(env)->HasInstance(value);
}

StrongRef NetAddressWrap::Create(Environment* env, engine::Local<engine::Context> context,
                                 std::shared_ptr<NetAddress> address) {
  engine::Local<engine::Object> object;
  // The object comes from the instance template and the wrapper is attached by hand below, since
  // New would want text to parse and the address already exists.
  if (!GetTemplate(env)->InstanceTemplate()->NewInstance(context).ToLocal(&object)) {
    return StrongRef();
  }
  return StrongRef(new NetAddressWrap(env, object, std::move(address)));
}

void NetAddressWrap::New(const Info& info) {
  Environment* env = GetCallerEnvironment(info);
  engine::Isolate* isolate = info.GetIsolate();
  CHECK_ARG(info, 0, IsString);
  CHECK_ARG(info, 1, IsInt32);
  CHECK_ARG(info, 2, IsInt32);
  CHECK_ARG(info, 3, IsUint32);
  const int port = info[1].As<engine::Int32>()->Value();
  const int family = info[2].As<engine::Int32>()->Value();
  const uint32_t flow_label = info[3].As<engine::Uint32>()->Value();
  Utf8Text text(isolate, info[0]);
  auto address = std::make_shared<NetAddress>();
  // Parse asserts on a family other than the two, so only text that does not parse reaches the
  // exception. No wrapper is made then.
  if (!address->Parse(family, *text, port)) {
    isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kBlockListRefused,
                                           "Invalid socket address: %s", text.ToString()));
    return;
  }
  // Must follow Parse, which sets the family that set_flow_label asserts. For IPv4 the fourth
  // argument is still checked to be an unsigned integer but is then dropped.
  if (family == AF_INET6) address->set_flow_label(flow_label);
  new NetAddressWrap(env, info.This(), std::move(address));
}

void NetAddressWrap::Detail(const Info& info) {
  Environment* env = GetCallerEnvironment(info);
  engine::Isolate* isolate = info.GetIsolate();
  engine::Local<engine::Context> context = env->context();
  PerIsolateData* strings = env->isolate_data();
  CHECK_ARG(info, 0, IsObject);
  NetAddressWrap* self = Unwrap<NetAddressWrap>(info.This());
  if (self == nullptr) return;
  const NetAddress& address = *self->address_;
  engine::Local<engine::Object> target = info[0].As<engine::Object>();
  // The longest text is far below the engine's string limit.
  const std::string text = address.ToText();
  engine::Local<engine::Value> values[] = {
      engine::String::NewFromUtf8(isolate, text.data(), engine::NewStringType::kNormal,
                                  static_cast<int>(text.size()))
          .ToLocalChecked(),
      engine::Integer::New(isolate, address.port()),
      engine::Integer::New(isolate, address.family()),
      engine::Integer::NewFromUnsigned(isolate, address.flow_label()),
  };
  // Keys and values are paired by index, so both arrays must keep the same order.
  engine::Local<engine::String> keys[] = {strings->address_string(), strings->port_string(),
                                          strings->family_string(), strings->flow_label_string()};
  for (size_t i = 0; i < std::size(keys); ++i) {
    // A failure stops here and returns undefined; properties already defined stay on the target.
    if (!target->CreateDataProperty(context, keys[i], values[i]).FromMaybe(false)) return;
  }
  info.GetReturnValue().Set(target);
}

void NetAddressWrap::ToObject(const Info& info) {
  Environment* env = GetCallerEnvironment(info);
  NetAddressWrap* self = Unwrap<NetAddressWrap>(info.This());
  if (self == nullptr) return;
  engine::Local<engine::Object> object;
  if (SockAddrToObject(env, self->address_->data(), engine::Local<engine::Object>())
          .ToLocal(&object)) {
    info.GetReturnValue().Set(object);
  }
}

void NetAddressWrap::FlowLabel(const Info& info) {
  NetAddressWrap* self = Unwrap<NetAddressWrap>(info.This());
  if (self == nullptr) return;
  info.GetReturnValue().Set(
      engine::Integer::NewFromUnsigned(info.GetIsolate(), self->address_->flow_label()));
}

std::unique_ptr<TransferData> NetAddressWrap::CloneForMessage() const {
  // Only the reference count grows: the clone's wrapper points at the same address, which works
  // across threads because nothing writes to it after construction.
  return std::make_unique<NetAddressTransfer>(address_);
}

namespace {

// Script needs these numbers because they differ between systems: AF_INET6 is 10 on Linux and 30
// on macOS.
const BindingMember kMembers[] = {
    BindingClassMember(AddressFilterListWrap::kClass),
    BindingClassMember(NetAddressWrap::kClass),
    BindingConstant("AF_INET", AF_INET),
    BindingConstant("AF_INET6", AF_INET6),
};

}  // namespace

FESK_BINDING(socket_address, kMembers);

}  // namespace fesk
