// The DNS binding's resolver channel and helpers: server lists, source
// addresses, status messages and address canonicalisation.
#include <ares.h>
#include <gtest/gtest.h>

#include <string>

#include "core/env_test.h"

namespace fesk {
namespace {

// Each test calls the DNS binding from script and compares what comes back as text or a number.
// SetUp puts a new resolver channel in the script global `channel`, so servers or source addresses
// set in one test do not carry into another. No test sends a query: they cover only argument
// checking, stored settings and the channel's release.
class DnsChannelTest : public EnvTest {
 protected:
  void SetUp() override {
    EnvTest::SetUp();
    SetGlobal("dns", LoadBinding("dns"));
    RunChecked("globalThis.channel = new dns.ResolverChannel(1000, 2)");
  }
  // The source is pasted between parentheses, so it must be an expression and not a statement.
  // Turning the value into JSON lets a nested array be compared as one string.
  std::string Json(const char* source) {
    return Text((std::string("JSON.stringify(") + source + ")").c_str());
  }
};

TEST_F(DnsChannelTest, CanonicalizesAddressesAndNothingElse) {
  const struct {
    const char* input;
    const char* expected;
  } cases[] = {{"'0:0:0:0:0:0:0:1'", "::1"},
               {"'1.2.3.4'", "1.2.3.4"},
               {"'2001:DB8::0:1'", "2001:db8::1"},
               {"'example.com'", "undefined"},
               {"'1.2.3'", "undefined"},
               {"12", "undefined"}};
  for (const auto& c : cases) {
    // String() turns an undefined result into the text "undefined", so refused inputs fit the same
    // table. The quotes are part of each input, which is why the bare 12 arrives as a number.
    EXPECT_EQ(Text((std::string("String(dns.canonicalizeIp(") + c.input + "))").c_str()),
              c.expected)
        << c.input;
  }
}

TEST_F(DnsChannelTest, StatusMessages) {
  EXPECT_EQ(Text("dns.strerror(-1000)"), "There are pending queries.");
  EXPECT_EQ(Text("dns.strerror(4)"), ares_strerror(4));
  // A numeric string is converted before the lookup, so '12' gives the message for status 12.
  EXPECT_EQ(Text("dns.strerror('12')"), ares_strerror(12));
}

TEST_F(DnsChannelTest, ServerListsRoundTripWithTheirPorts) {
  // Entries go in as family, address and port, but come back without the family.
  EXPECT_EQ(Number("channel.setServers([[4, '1.2.3.4', 53], [6, '::1', 5353]])"), 0);
  EXPECT_EQ(Json("channel.getServers()"), R"([["1.2.3.4",53],["::1",5353]])");

  // A bad address anywhere refuses the whole list and keeps the old one.
  EXPECT_EQ(Number("channel.setServers([[4, '5.6.7.8', 53], [4, 'not an address', 53]])"),
            ARES_EBADSTR);
  // The text is a good IPv4 address, but it does not fit the stated family 6.
  EXPECT_EQ(Number("channel.setServers([[6, '1.2.3.4', 53]])"), ARES_EBADSTR);
  EXPECT_EQ(Json("channel.getServers()"), R"([["1.2.3.4",53],["::1",5353]])");

  // An empty list is accepted and clears the servers, unlike the refused lists above.
  EXPECT_EQ(Number("channel.setServers([])"), 0);
  EXPECT_EQ(Json("channel.getServers()"), "[]");
}

TEST_F(DnsChannelTest, SourceAddressesOnePerFamily) {
  RunChecked(R"JS(
    globalThis.attempt = (a, b) => {
      try { channel.setLocalAddress(a, b); return 'ok'; }
      catch (e) { return `${e.name} ${e.code} ${e.message}`; }
    };
  )JS");
  const struct {
    const char* call;
    const char* expected;
  } cases[] = {
      {"attempt('10.0.0.1', undefined)", "ok"},
      {"attempt('::1', '10.0.0.2')", "ok"},
      {"attempt('10.0.0.1', '::2')", "ok"},
      {"attempt('10.0.0.1', '10.0.0.2')",
       "TypeError ERR_INVALID_ARG_VALUE Cannot specify two IPv4 addresses."},
      {"attempt('::1', '::2')", "TypeError ERR_INVALID_ARG_VALUE Cannot specify two IPv6 addresses."},
      {"attempt('localhost', undefined)", "TypeError ERR_INVALID_ARG_VALUE Invalid IP address."},
      {"attempt('10.0.0.1', 'nowhere')", "TypeError ERR_INVALID_ARG_VALUE Invalid IP address."},
  };
  for (const auto& c : cases) EXPECT_EQ(Text(c.call), c.expected) << c.call;
}

TEST_F(DnsChannelTest, AnIdleChannelIsCollectedAndLeavesNoHandle) {
  // The global is the script's reference to the channel, so it has to go before the collection can
  // free it.
  RunChecked("channel.cancel(); globalThis.channel = null");
  FullGC();
  RunImmediates();
  // uv_run returns 0 only when no active, referenced handle or request is left on the loop.
  EXPECT_EQ(uv_run(loop(), UV_RUN_NOWAIT), 0);
}

}  // namespace
}  // namespace fesk
