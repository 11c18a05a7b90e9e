// Socket addresses and block lists as script builds them through the
// socket_address binding: address texts, ports and flow labels read back,
// UDP handle names, rule matching across the two families (IPv4 against
// IPv4-mapped IPv6), rule listing, and copies that share one list.
#include "net/socket_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <string>

#include "core/env_test.h"
#include "net/block_list.h"

namespace fesk {
namespace {

// Addresses and block lists are made by script helpers, and the tests compare their text, the
// listed rules or a row of match digits. `addr` picks the family from the text, `list` builds a
// block list from rule arrays, and `matches` yields a 1 or 0 for each candidate in order. Where
// script does not show enough, a test unwraps the native object behind a script value, for example
// to see the stored byte order or to clone it for a message. A script variable keeps such an
// object reachable while the test uses it.
class SocketAddressTest : public EnvTest {
 protected:
  void SetUp() override {
    EnvTest::SetUp();
    SetGlobal("sa", LoadBinding("socket_address"));
    RunChecked(R"JS(
      // An address of the text's family (IPv6 when it has a colon).
      var addr = (text, port = 0, flow = 0) => new sa.SocketAddress(text, port,
        text.includes(':') ? sa.AF_INET6 : sa.AF_INET, flow);
      var detail = (a) => { const d = a.detail({});
        return [d.address, d.port, d.family, d.flow_label].join('|'); };
      var error = (fn) => { try { fn(); return 'no error'; } catch (e) { return e.code; } };
      // A list of rules, each [kind, ...texts or prefix].
      function list(...rules) {
        const l = new sa.BlockList();
        for (const [kind, a, b] of rules) {
          if (kind === 'address') l.addAddress(addr(a));
          if (kind === 'range') l.addRange(addr(a), addr(b));
          if (kind === 'subnet') l.addSubnet(addr(a), b);
        }
        return l;
      }
      // Which of the texts the list matches, as 1s and 0s.
      var matches = (l, ...texts) => texts.map((t) => +l.check(addr(t))).join('');
    )JS");
  }

  // The result is a std::string because some expectations are put together at run time from values
  // such as AF_INET6, which differ by platform.
  struct Case {
    const char* snippet;
    std::string result;
  };
  // Each snippet must evaluate to a string, or to something Text can turn into one, and is printed
  // when its comparison fails.
  void ExpectAll(std::initializer_list<Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(Text(c.snippet), c.result) << c.snippet;
  }
};

TEST_F(SocketAddressTest, AddressesReadBackAsGiven) {
  // 0xFFFFF is 1048575, the largest value of a 20-bit flow label, and it must come back whole. An
  // IPv4 address has no such field, so the 77 given to one reads back as 0. Text that does not fit
  // the family is refused with a coded error, even when it is a good address of the other family.
  ExpectAll({
      {"detail(addr('127.0.0.1', 8080))", "127.0.0.1|8080|" + std::to_string(AF_INET) + "|0"},
      {"detail(addr('::1', 443, 0xFFFFF))",
       "::1|443|" + std::to_string(AF_INET6) + "|1048575"},
      {"addr('2001:db8::1', 1, 0xFFFFF).flowLabel()", "1048575"},
      {"addr('10.0.0.1', 1, 77).flowLabel()", "0"},
      {"error(() => addr('1.2.3'))", "ERR_BLOCKLIST_REFUSED"},
      {"error(() => new sa.SocketAddress('::1', 0, sa.AF_INET, 0))", "ERR_BLOCKLIST_REFUSED"},
      {"error(() => addr('not:an:address'))", "ERR_BLOCKLIST_REFUSED"},
      {"JSON.stringify(addr('192.168.1.2', 99).toObject())",
       "{\"address\":\"192.168.1.2\",\"family\":\"ipv4\",\"port\":99}"},
      // The scope shows in the socket-name object, not in the address text.
      {"addr('fe80::1%lo', 5).toObject().address", "fe80::1%lo"},
      {"addr('fe80::1%lo', 5).detail({}).address", "fe80::1"},
  });
}

TEST_F(SocketAddressTest, FlowLabelIsStoredInNetworkOrder) {
  auto* wrap = BindingObject::Unwrap<NetAddressWrap>(
      RunChecked("addr('2001:db8::2', 0, 0x12345)").As<engine::Object>());
  ASSERT_NE(wrap, nullptr);
  // The stored structure is read directly, since flowLabel() gives script the value in host order
  // and would hide how it is kept.
  const auto* in6 = reinterpret_cast<const sockaddr_in6*>(wrap->address()->data());
  // On a little-endian machine 0x12345 is stored as 0x45230100.
  EXPECT_EQ(in6->sin6_flowinfo, htonl(0x12345));
}

TEST_F(SocketAddressTest, UdpHandleNames) {
  // The handle lives on the stack, so it must be closed and the loop run before this function
  // returns.
  uv_udp_t udp;
  ASSERT_EQ(uv_udp_init(loop(), &udp), 0);
  // The handle has no socket yet, so the lookup fails and gives an address with family 0.
  EXPECT_EQ(NetAddress::FromUdpName(&udp).family(), 0);
  sockaddr_in bind_address;
  // Port 0 lets the system choose a free port, so the check below can only ask for one that is not
  // 0.
  ASSERT_EQ(uv_ip4_addr("127.0.0.1", 0, &bind_address), 0);
  ASSERT_EQ(uv_udp_bind(&udp, reinterpret_cast<const sockaddr*>(&bind_address), 0), 0);
  const NetAddress local = NetAddress::FromUdpName(&udp);
  EXPECT_EQ(local.family(), AF_INET);
  EXPECT_EQ(local.ToText(), "127.0.0.1");
  EXPECT_NE(local.port(), 0);
  // Not connected: no peer.
  EXPECT_EQ(NetAddress::FromUdpPeerName(&udp).family(), 0);
  uv_close(reinterpret_cast<uv_handle_t*>(&udp), nullptr);
  // The close finishes on the loop, and only then may the stack memory of the handle go away.
  uv_run(loop(), UV_RUN_DEFAULT);
}

TEST_F(SocketAddressTest, RulesMatchAcrossFamilies) {
  ExpectAll({
      {"matches(list(), '1.2.3.4', '::1') + JSON.stringify(list().getRules())", "00[]"},
      {"list(['address', '1.2.3.4'], ['range', '10.0.0.1', '10.0.0.9'], ['subnet', '::', 0])"
       ".getRules().join(', ')",
       "Subnet: ipv6 ::/0, Range: ipv4 10.0.0.1-10.0.0.9, Address: ipv4 1.2.3.4"},
      // [rules] and [candidates] -> which match
      {"matches(list(['address', '1.2.3.4']), '1.2.3.4', '::ffff:1.2.3.4', '1.2.3.5', '::1.2.3.4')",
       "1100"},
      {"matches(list(['address', '::ffff:1.2.3.4']), '1.2.3.4', '::ffff:1.2.3.4')", "11"},
      {"matches(list(['range', '10.0.0.1', '10.0.0.9']),"
       "  '10.0.0.1', '10.0.0.9', '::ffff:10.0.0.5', '10.0.0.10', '10.0.0.0', '::10.0.0.5')",
       "111000"},
      {"matches(list(['range', '::ffff:10.0.0.1', '10.0.0.9']), '10.0.0.3', '::ffff:10.0.0.9')",
       "11"},
      {"matches(list(['subnet', '192.168.1.77', 32]), '192.168.1.77', '192.168.1.78')", "10"},
      {"matches(list(['subnet', '192.168.1.0', 23]),"
       "  '192.168.0.1', '192.168.1.255', '192.168.2.0', '::ffff:192.168.1.3', '::192.168.1.3')",
       "11010"},
      {"matches(list(['subnet', '8.8.8.8', 0]), '1.1.1.1', '::ffff:9.9.9.9', '2001:db8::1')",
       "110"},
      {"matches(list(['subnet', '::ffff:1.2.3.4', 128]), '1.2.3.4', '1.2.3.5', '::ffff:1.2.3.4')",
       "101"},
      {"matches(list(['subnet', '::1.2.3.4', 128]), '1.2.3.4')", "0"},
      {"matches(list(['subnet', '::', 0]), '1.2.3.4', 'fe80::1', '::')", "111"},
      {"matches(list(['subnet', '2001:db8:8000::', 33]),"
       "  '2001:db8:ffff::1', '2001:db8:7fff::1', '2001:db9::')",
       "100"},
      // The first matching rule ends the walk; ports play no part.
      {"(() => { const l = list(['address', '5.5.5.5']); "
       "  return +l.check(new sa.SocketAddress('5.5.5.5', 99, sa.AF_INET, 0)); })()",
       "1"},
  });
}

TEST_F(SocketAddressTest, RefusedRangesAreNotListed) {
  // Array elements are evaluated from left to right, so the length of 0 is taken after both
  // backward ranges were refused and before the last one is added. A range whose two ends are
  // equal is accepted.
  ExpectAll({
      {"(() => { const l = new sa.BlockList();"
       "  return [l.addRange(addr('10.0.0.9'), addr('10.0.0.1')),"
       "          l.addRange(addr('::2'), addr('::1')), l.getRules().length,"
       "          l.addRange(addr('10.0.0.1'), addr('10.0.0.1'))].join(); })()",
       "false,false,0,true"},
  });
}

TEST_F(SocketAddressTest, CopiesShareTheList) {
  auto* list = BindingObject::Unwrap<AddressFilterListWrap>(
      RunChecked("var original = list(['address', '1.1.1.1']); original").As<engine::Object>());
  ASSERT_NE(list, nullptr);
  std::unique_ptr<TransferData> data = list->CloneForMessage();
  // CloneForMessage returns the base type, so the data is cast to its own transfer type before
  // Deserialize makes a new script object from it.
  StrongRef copy =
      static_cast<AddressFilterListTransfer*>(data.get())->Deserialize(env(), context());
  ASSERT_TRUE(copy);
  SetGlobal("copy", copy.get()->object());
  // The rule is added through the copy only, and the original must then match it too.
  RunChecked("copy.addSubnet(addr('9.9.0.0'), 16)");
  // The original gives 1, 1 and 0 for its own rule, the one added through the copy and an unlisted
  // address. The copy adds a last 1 for the rule that was there before the cloning.
  EXPECT_EQ(Text("matches(original, '1.1.1.1', '9.9.1.1', '8.8.8.8') + matches(copy, '1.1.1.1')"),
            "1101");

  auto* address = BindingObject::Unwrap<NetAddressWrap>(
      RunChecked("var sent = addr('2001:db8::5', 7, 3); sent").As<engine::Object>());
  ASSERT_NE(address, nullptr);
  // An address is cloned in the same way, but the check is that its values arrive in a separate
  // object.
  std::unique_ptr<TransferData> address_data = address->CloneForMessage();
  StrongRef received =
      static_cast<NetAddressTransfer*>(address_data.get())->Deserialize(env(), context());
  ASSERT_TRUE(received);
  SetGlobal("received", received.get()->object());
  // Address, port, family and flow label must all agree, while the two script objects must not be
  // the same one.
  EXPECT_EQ(Text("detail(received) === detail(sent) && received !== sent"), "true");
}

}  // namespace
}  // namespace fesk
