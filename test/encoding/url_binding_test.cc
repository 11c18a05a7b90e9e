// The URL binding as the built-in URL class calls it (which functions it
// calls, with what), and file URLs made from paths.
#include <string>

#include "core/environment.h"
#include "encoding/buffer_test.h"
#include "encoding/url_binding.h"

namespace fesk {
namespace {

class UrlBindingTest : public BufferTest {
 protected:
  void SetUp() override {
    BufferTest::SetUp();
    SetGlobal("url", LoadBinding("url"));
    // `P(input, state, base, context)` gives what the binding reported:
    // "ok:" and the nine completion arguments, "error:" and the flags, or
    // "none".
    RunChecked(
        "var P = (input, state, base, context) => {"
        "  let out = 'none';"
        "  url.parse(input, state, base, context,"
        "    (...a) => { out = 'ok:' + a.map((v) => JSON.stringify(v) ?? 'undefined').join(); },"
        "    (flags) => { out = 'error:' + flags; });"
        "  return out; };");
  }
};

TEST_F(UrlBindingTest, ParseReportsThroughItsFunctions) {
  ExpectAll({
      {"P('http://a', -1)", "ok:400,\"http:\",undefined,undefined,\"a\",null,[\"\"],null,null"},
      {"P('http://u:p@a:81/x?q#f')",
       "ok:2032,\"http:\",\"u\",\"p\",\"a\",81,[\"x\"],\"q\",\"f\""},
      {"P('http://')", "error:17"},
      {"P('http://a', 21)", "none"},
      {"url.kSpecial | url.kHasHost | url.kHasPath", "400"},
      {"url.kFailed + url.kIsDefaultSchemePort + url.kFragmentState", "2069"},
      // A base is read whole; a context only for what a setter tests.
      {"P('../c', -1, {flags: 0x190, scheme: 'http:', host: 'h', port: null, path: ['a', 'b'],"
       " query: 'q', username: '', password: ''})",
       "ok:400,\"http:\",undefined,undefined,\"h\",null,[\"c\"],null,null"},
      {"P('foo:', url.kSchemeStartState, null, {flags: 0x190, scheme: 'http:', host: 'h'})",
       "none"},
      {"P('https:', url.kSchemeStartState, null,"
       " {flags: 0x190, scheme: 'http:', host: 'h', port: 443})",
       "ok:144,\"https:\",undefined,undefined,\"h\",null,undefined,null,null"},
      {"P('81abc', url.kPortState, null, {flags: 0x190, scheme: 'http:', host: 'h', port: null,"
       " path: ['ignored']})",
       "ok:144,\"http:\",undefined,undefined,\"h\",81,undefined,null,null"},
  });
  // An exception from the completion function reaches the caller.
  EXPECT_EQ(Eval("url.parse('http://a', -1, null, null, () => { throw new Error('x'); })"),
            "throws Error: x");
}

TEST_F(UrlBindingTest, EncodersAndDomains) {
  ExpectAll({
      {"url.encodeUserinfo('a b:c@d/\\u00e9')", "a%20b%3Ac%40d%2F%C3%A9"},
      {"url.domainToASCII('EXAMPLE.com')", "example.com"},
      {"url.domainToASCII('a b')", ""},
      {"url.domainToASCII('0x01020304')", "1.2.3.4"},
      {"url.domainToASCII('[0:0::1]')", "[::1]"},
      {"url.domainToUnicode('xn--bcher-kva.de')", "b\u00fccher.de"},
  });
}

TEST_F(UrlBindingTest, StoredFunctionIsReplaced) {
  RunChecked("var first = () => 1, second = () => 2;"
             "url.storeFunction(first); url.storeFunction(second);");
  engine::Local<engine::Function> stored = env()->url_callback_function();
  ASSERT_FALSE(stored.IsEmpty());
  EXPECT_TRUE(stored->StrictEquals(RunChecked("second")));
}

TEST(UrlFromFilePathTest, Paths) {
  const struct {
    const char* path;
    const char* href;
  } cases[] = {
      {"/home/a b/x#1?.txt", "file:///home/a%20b/x%231%3F.txt"},
      {"/tmp/100%.txt", "file:///tmp/100%25.txt"},
      {"/a/./b/../c", "file:///a/c"},
      {"/..", "file:///"},
      {"/", "file:///"},
      {"C:\\dir\\f%1.addon", "file:///C:/dir/f%251.addon"},
      {"/caf\xc3\xa9/\xff", "file:///caf%C3%A9/%FF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SerializeUrl(UrlFromFilePath(c.path), false), c.href) << c.path;
  }
}

}  // namespace
}  // namespace fesk
