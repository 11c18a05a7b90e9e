// The URL parser and hosts: tables of inputs (with and without a base) and
// the text each parses to, the flags that tell what was present, and the
// setters' state overrides on an existing record.
#include <gtest/gtest.h>

#include <string>

#include "encoding/url_host.h"
#include "encoding/url_parser.h"

namespace fesk {
namespace {

// Checks the URL parser by comparing serialized text, so one string covers scheme, credentials,
// host, port, path, query and fragment together. Parse fills a fresh record with no state
// override, and Href turns that record into its text or the word for failure. Set takes the other
// route: it runs one parser state over a copy of a record that Parse made earlier. A base goes in
// by pointer, so the tests keep each base in a local that outlives the calls using it.
UrlRecord Parse(const std::string& input, const UrlRecord* base = nullptr) {
  UrlRecord url;
  ParseUrl(input.data(), input.size(), kUnknownState, &url, false, base);
  return url;
}

// The href of `input`, or "failure".
std::string Href(const std::string& input, const UrlRecord* base = nullptr) {
  const UrlRecord url = Parse(input, base);
  return (url.flags & kUrlFailed) ? "failure" : SerializeUrl(url, false);
}

// Both fields are C strings, so a table row cannot carry a NUL byte; an input with one needs a
// std::string built with an explicit length.
struct Case {
  const char* input;
  const char* href;
};

TEST(UrlParserTest, WholeUrls) {
  const Case cases[] = {
      {"HTTP://EXAMPLE.COM:80/a", "http://example.com/a"},
      {" \x01 http://a/ \x1f", "http://a/"},
      {"ht\ttp://a\n/b\r", "http://a/b"},
      {"http://a:65536/", "failure"},
      {"http://a:0000065535/", "http://a:65535/"},
      {"http://a:8x/", "failure"},
      {"http://u:p:q@h/", "http://u:p%3Aq@h/"},
      {"http://a@b@c/", "http://a%40b@c/"},
      {"http://:secret@h/", "http://:secret@h/"},
      {"http://user@/", "failure"},
      {"http://", "failure"},
      {"mailto:a b\x7f", "mailto:a b%7F"},
      {"javascript:alert(1)#x", "javascript:alert(1)#x"},
      {"http://h/b/../c/./d", "http://h/c/d"},
      {"http://h/b/%2E%2e", "http://h/"},
      {"http://h/a b/{}?c d'#e`f", "http://h/a%20b/%7B%7D?c%20d%27#e%60f"},
      {"foo://h/a?c'd", "foo://h/a?c'd"},
      {"non-spec:/a/../b", "non-spec:/b"},
      {"non-spec:/.//p", "non-spec:/.//p"},
      {"http:\\\\h\\a\\b", "http://h/a/b"},
      {"foo:\\\\h\\a", "foo:\\\\h\\a"},
      {"a", "failure"},
      {"http://h/\xc3\xa9", "http://h/%C3%A9"},
      // File URLs.
      {"file:///C|/x", "file:///C:/x"},
      {"file://localhost/x", "file:///x"},
      {"file:///C:/..", "file:///C:/"},
      {"file:///C:/a/../..", "file:///C:/"},
      {"file:c:\\a", "file:///c:/a"},
      {"file://h\\x", "file://h/x"},
      {"file:/a\xff", "file:///a%FF"},  // 0xFF is a byte like any other
  };
  for (const Case& c : cases) EXPECT_EQ(Href(c.input), c.href) << c.input;
}

TEST(UrlParserTest, Hosts) {
  const Case cases[] = {
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://0300.0250.1.1/", "http://192.168.1.1/"},
      {"http://4294967295/", "http://255.255.255.255/"},
      {"http://4294967296/", "failure"},
      {"http://0x/", "http://0.0.0.0/"},
      {"http://1.2.3.4./", "http://1.2.3.4/"},
      {"http://1.256/", "http://1.0.1.0/"},
      {"http://256.1.1.1/", "failure"},
      {"http://1.2.256.256/", "failure"},
      {"http://99999999999999999999999/", "failure"},  // saturates, still too big
      // A last label that is a number makes the host an IPv4 address or
      // nothing; any other is a domain.
      {"http://1..2/", "failure"},
      {"http://1.2.3.4.5/", "failure"},
      {"http://1.2.3.4.5./", "failure"},
      {"http://1.2.3.09/", "failure"},
      {"http://a.1/", "failure"},
      {"http://a.0x10/", "failure"},
      {"http://1.2.3.4.x/", "http://1.2.3.4.x/"},
      {"http://1.0xg/", "http://1.0xg/"},
      {"http://0xg/", "http://0xg/"},
      {"http://./", "http://./"},
      // IPv6.
      {"http://[::1]/", "http://[::1]/"},
      {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
      {"http://[1:0:2:3:4:5:6:7]/", "http://[1:0:2:3:4:5:6:7]/"},
      {"http://[0:0:0:0:0:0:0:0]/", "http://[::]/"},
      {"http://[1:2:3:4:5:6:0:0]/", "http://[1:2:3:4:5:6::]/"},
      {"http://[::ffff:1.2.3.4]/", "http://[::ffff:102:304]/"},
      {"http://[::1]:8080/", "http://[::1]:8080/"},
      {"http://[::1%25eth0]/", "failure"},  // a zone would be dropped, not kept
      {"http://[::1/", "failure"},
      {"http://[1::2::3]/", "failure"},
      {"foo://[::1]/", "foo://[::1]/"},
      // Domains go through UTS #46; opaque hosts are only encoded.
      {"http://%41.com/", "http://a.com/"},
      {"http://b\xc3\xbc" "cher.de/", "http://xn--bcher-kva.de/"},
      {"http://xn--a.com/", "failure"},
      {"http://a b/", "failure"},
      {"http://a%00b/", "failure"},
      {"http://a%2Fb/", "failure"},
      {"http://a<b/", "failure"},
      {"foo://a b/", "failure"},
      {"foo://a%20b/", "foo://a%20b/"},
      {"foo://\xc3\xa9/", "foo://%C3%A9/"},
      {"foo://A/", "foo://A/"},
      {"foo:///x", "foo:///x"},
  };
  for (const Case& c : cases) EXPECT_EQ(Href(c.input), c.href) << c.input;

  // The host routines alone: the Unicode form, and failure as no type.
  std::string out;
  // The last argument selects the Unicode form; with false, as below, the result is the ASCII
  // form.
  EXPECT_TRUE(ParseHostToString("xn--bcher-kva.de", &out, true, true));
  EXPECT_EQ(out, "b\xc3\xbc" "cher.de");
  // A lone number fills all four bytes: 01, 02, 03 and 04.
  EXPECT_TRUE(ParseHostToString("0x01020304", &out, true, false));
  EXPECT_EQ(out, "1.2.3.4");
  EXPECT_FALSE(ParseHostToString("a b", &out, true, false));
  // Only %41 is a complete escape. The g is no hex digit and the final %4 lacks its second digit,
  // so both stay as written.
  EXPECT_EQ(PercentDecode("%41%4g%4", 8), "A%4g%4");
  // The length 15 counts the NUL; without it std::string would stop there and the input would fail
  // merely for its missing bracket.
  EXPECT_EQ(Href(std::string("http://[::1\0x]/", 15)), "failure");  // not cut at the NUL
}

TEST(UrlParserTest, RelativeToABase) {
  const UrlRecord http = Parse("http://u:p@h:81/a/b?q#f");
  // An empty input keeps the path and query but drops the fragment. "http:x" repeats the base's
  // scheme and so is relative, while "https:x" takes x as its host.
  const Case http_cases[] = {
      {"c", "http://u:p@h:81/a/c"},
      {"../c", "http://u:p@h:81/c"},
      {"../../../c", "http://u:p@h:81/c"},
      {"?x", "http://u:p@h:81/a/b?x"},
      {"#y", "http://u:p@h:81/a/b?q#y"},
      {"", "http://u:p@h:81/a/b?q"},
      {"/x", "http://u:p@h:81/x"},
      {"//other/x", "http://other/x"},
      {"\\\\other\\x", "http://other/x"},
      {"http:x", "http://u:p@h:81/a/x"},
      {"https:x", "https://x/"},
      {"foo:x", "foo:x"},
  };
  for (const Case& c : http_cases) EXPECT_EQ(Href(c.input, &http), c.href) << c.input;

  // A base with an opaque path can only be given a new fragment; a relative path has nothing to
  // resolve against.
  const UrlRecord opaque = Parse("mailto:a@b");
  EXPECT_EQ(Href("#f", &opaque), "mailto:a@b#f");
  EXPECT_EQ(Href("x", &opaque), "failure");

  // The drive letter acts as a root: "/x" keeps C: and ".." stops at it, unless the input names
  // its own host or drive.
  const UrlRecord file = Parse("file:///C:/a/b?q");
  const Case file_cases[] = {
      {"d", "file:///C:/a/d"},
      {"..\\..\\..", "file:///C:/"},
      {"/x", "file:///C:/x"},
      {"//h/x", "file://h/x"},
      {"?r", "file:///C:/a/b?r"},
      {"#g", "file:///C:/a/b?q#g"},
      {"", "file:///C:/a/b?q"},
      {"D|/x", "file:///D:/x"},
  };
  for (const Case& c : file_cases) EXPECT_EQ(Href(c.input, &file), c.href) << c.input;
}

TEST(UrlParserTest, Flags) {
  const UrlRecord url = Parse("http://h");
  EXPECT_EQ(url.flags, kUrlSpecial | kUrlHasHost | kUrlHasPath);
  // The single segment is empty and serializes as the lone slash.
  EXPECT_EQ(url.path.size(), 1u);
  EXPECT_EQ(Parse("http://").flags, kUrlFailed | kUrlSpecial);
  EXPECT_EQ(Parse("http://h:80").flags & kUrlIsDefaultSchemePort, kUrlIsDefaultSchemePort);
  const UrlRecord password_only = Parse("http://:pw@h/");
  // Masking with both flags also proves that the empty username is not reported as present.
  EXPECT_EQ(password_only.flags & (kUrlHasUsername | kUrlHasPassword), kUrlHasPassword);
  const UrlRecord opaque = Parse("mailto:x");
  EXPECT_EQ(opaque.flags, kUrlCannotBeBase | kUrlHasPath);
  EXPECT_EQ(Parse("sc:").path.size(), 1u);
}

// A setter: `input` parsed with `state` into a copy of `url`; the href, or
// "terminated", "failure" or "invalid".
std::string Set(UrlRecord url, int state, const std::string& input) {
  // The true marks a record that already has contents, where Parse passes false.
  ParseUrl(input.data(), input.size(), state, &url, true, nullptr);
  if (url.flags & kUrlInvalidParseState) return "invalid";
  if (url.flags & kUrlTerminated) return "terminated";
  if (url.flags & kUrlFailed) return "failure";
  return SerializeUrl(url, false);
}

TEST(UrlParserTest, StateOverrides) {
  // Port 443 is not the default for http, so it shows in the href, and it vanishes once the scheme
  // becomes https or wss.
  const UrlRecord http = Parse("http://h:443/a?q#f");
  EXPECT_EQ(Set(http, kSchemeStart, "https:"), "https://h/a?q#f");
  EXPECT_EQ(Set(http, kSchemeStart, "WSS"), "wss://h/a?q#f");
  EXPECT_EQ(Set(http, kSchemeStart, "foo:"), "terminated");
  EXPECT_EQ(Set(http, kSchemeStart, "1x:"), "failure");
  // A URL with credentials cannot become a file URL.
  EXPECT_EQ(Set(Parse("http://u@h/"), kSchemeStart, "file:"), "terminated");
  // Digits count up to the first other character, so 81 is taken and abc ignored.
  EXPECT_EQ(Set(http, kPort, "81abc"), "http://h:81/a?q#f");
  EXPECT_EQ(Set(http, kPort, "80"), "http://h/a?q#f");
  EXPECT_EQ(Set(http, kPort, "x"), "terminated");
  EXPECT_EQ(Set(http, kPort, "70000"), "failure");
  // A colon makes the hostname setter leave everything unchanged, whereas a slash just ends the
  // name.
  EXPECT_EQ(Set(http, kHostname, "x.com:99"), "http://h:443/a?q#f");
  EXPECT_EQ(Set(http, kHostname, "x.com/y"), "http://x.com:443/a?q#f");
  EXPECT_EQ(Set(http, kHost, "x.com:99/z"), "http://x.com:99/a?q#f");
  // A host setter keeps the port it does not give a valid one for.
  EXPECT_EQ(Set(http, kHost, "x.com:"), "http://x.com:443/a?q#f");
  EXPECT_EQ(Set(http, kHost, "x.com:99999"), "http://x.com:443/a?q#f");
  EXPECT_EQ(Set(http, kHost, "x.com:z"), "http://x.com:443/a?q#f");
  EXPECT_EQ(Set(http, kHost, ""), "failure");
  EXPECT_EQ(Set(Parse("foo://u@h/"), kHost, ""), "terminated");
  EXPECT_EQ(Set(Parse("file://h/x"), kHost, "localhost"), "file:///x");
  EXPECT_EQ(Set(http, 21, "x"), "invalid");

  // The callers empty what a setter replaces first.
  UrlRecord path = http;
  path.path.clear();
  // The p is removed by "..", and ? and # are encoded because they cannot start a query or
  // fragment here.
  EXPECT_EQ(Set(path, kPathStart, "/p/../q?#"), "http://h:443/q%3F%23?q#f");
  // Surrounding spaces are kept and encoded, though a whole URL has them trimmed.
  EXPECT_EQ(Set(path, kPathStart, " x "), "http://h:443/%20x%20?q#f");
  UrlRecord query = http;
  query.query.clear();
  EXPECT_EQ(Set(query, kQuery, "a b#c"), "http://h:443/a?a%20b%23c#f");
  UrlRecord fragment = http;
  fragment.fragment.clear();
  EXPECT_EQ(Set(fragment, kFragment, "x y"), "http://h:443/a?q#x%20y");
  // A cannot-be-a-base path reached without its segment keeps the byte.
  UrlRecord opaque = Parse("mailto:x");
  opaque.path.clear();
  EXPECT_EQ(Set(opaque, kCannotBeBase, "ab"), "mailto:ab");
}

}  // namespace
}  // namespace fesk
