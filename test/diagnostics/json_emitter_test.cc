// The JSON writer of diagnostic reports: escapes, the indented and compact
// forms, empty containers at depth, closing rules at depth 0, and
// re-indenting a finished text.
#include "diagnostics/json_emitter.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

namespace fesk {
namespace {

TEST(JsonEmitterTest, Escapes) {
  const struct {
    // Held as std::string and not as a char pointer, because one row contains a zero byte, at
    // which a C string would end.
    std::string text;
    std::string escaped;
  } cases[] = {
      {"plain text", "plain text"},
      {"\t\"\x01", "\\t\\\"\\u0001"},
      {"a\\b", "a\\\\b"},
      {"\b\f\n\r", "\\b\\f\\n\\r"},
      {std::string("\x00\x1f\x7f", 3), "\\u0000\\u001f\x7f"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeJsonString(c.text), c.escaped) << c.text;
}

TEST(JsonEmitterTest, Forms) {
  const struct {
    const char* name;
    std::function<void(JsonEmitter*)> write;
    const char* indented;
    const char* compact;
  } cases[] = {
      {"empty document", [](JsonEmitter* j) { j->OpenDocument(); j->CloseDocument(); },
       "\n{\n}\n", "{}\n"},
      {"members of every kind",
       [](JsonEmitter* j) {
         j->OpenDocument();
         j->Member("s", "x\"y");
         j->Member("i", int32_t{-3});
         // The largest 64-bit unsigned value: passing through a double or a signed type on the way
         // would change its digits.
         j->Member("u", uint64_t{18446744073709551615u});
         // Written with six significant digits, so 0.1234567 comes out as 0.123457.
         j->Member("d", 0.1234567);
         j->Member("b", true);
         j->Member("n", JsonEmitter::Null());
         j->CloseDocument();
       },
       "\n{\n  \"s\": \"x\\\"y\",\n  \"i\": -3,\n  \"u\": 18446744073709551615,\n"
       "  \"d\": 0.123457,\n  \"b\": true,\n  \"n\": null\n}\n",
       "{\"s\":\"x\\\"y\",\"i\":-3,\"u\":18446744073709551615,\"d\":0.123457,\"b\":true,"
       "\"n\":null}\n"},
      {"empty object at depth 2",
       [](JsonEmitter* j) {
         j->OpenDocument();
         j->OpenObject("a");
         // Nothing was written inside, yet the indented form still puts the closing brace on a
         // line of its own; only the compact form gives {}.
         j->CloseObject();
         j->CloseDocument();
       },
       "\n{\n  \"a\": {\n  }\n}\n", "{\"a\":{}}\n"},
      {"array of objects and values",
       [](JsonEmitter* j) {
         j->OpenDocument();
         j->OpenArray("list");
         j->OpenObjectElement();
         j->Member("k", 1);
         j->CloseObject();
         j->Element("v");
         j->CloseArray();
         j->Member("after", false);
         j->CloseDocument();
       },
       "\n{\n  \"list\": [\n    {\n      \"k\": 1\n    },\n    \"v\"\n  ],\n  \"after\": false\n}\n",
       "{\"list\":[{\"k\":1},\"v\"],\"after\":false}\n"},
      // At depth 0 an array closes without a line feed, an object with one.
      {"closing at depth 0",
       [](JsonEmitter* j) {
         j->OpenArray("a");
         j->CloseArray();
         j->OpenObject("o");
         j->CloseObject();
       },
       "\n\"a\": [\n],\n\"o\": {\n}\n", "\"a\":[],\"o\":{}\n"},
      {"raw element re-indented",
       [](JsonEmitter* j) {
         j->OpenDocument();
         j->OpenArray("w");
         // The line feeds around the text are dropped and its inner lines move in by the element's
         // depth: "x" goes from 2 blanks to 2 + 4 = 6. The compact form does the same to every
         // line but the first, which follows the bracket directly.
         j->RawElement("\n{\n  \"x\": 1\n}\n");  // as an indented document is
         // The same text shape without surrounding line feeds, so the trimming must not depend on
         // finding them.
         j->RawElement("{\n}");
         j->CloseArray();
         j->CloseDocument();
       },
       "\n{\n  \"w\": [\n    {\n      \"x\": 1\n    },\n    {\n    }\n  ]\n}\n",
       "{\"w\":[{\n      \"x\": 1\n    },{\n    }]}\n"},
  };
  for (const auto& c : cases) {
    // Each form gets a fresh stream and emitter, so no depth or pending comma carries over from
    // the previous run.
    for (bool compact : {false, true}) {
      std::ostringstream out;
      JsonEmitter json(&out, compact);
      c.write(&json);
      EXPECT_EQ(out.str(), compact ? c.compact : c.indented) << c.name << (compact ? " (compact)" : "");
    }
  }
}

// Blanks go before the first line and after every line feed. A final line feed is therefore
// followed by blanks, and an empty text becomes just the blanks. A count of zero or below leaves
// the text as it is.
TEST(JsonEmitterTest, ReindentText) {
  const struct {
    const char* text;
    int blanks;
    const char* result;
  } cases[] = {
      {"a\nb", 2, "  a\n  b"},
      {"a\nb\n", 2, "  a\n  b\n  "},
      {"", 3, "   "},
      {"a\nb", 0, "a\nb"},
      {"a\nb", -1, "a\nb"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReindentText(c.text, c.blanks), c.result) << c.text;
}

}  // namespace
}  // namespace fesk
