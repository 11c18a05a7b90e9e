// Where exceptions go: the innermost TryCatch at the current depth, through
// script when script is between, and to the message listeners at the top.
#include "engine/engine_test.h"

using namespace engine;

namespace {

TEST_F(EngineTest, NestedTryCatchCatchesInnermostFirst) {
  TryCatch outer(isolate());
  {
    TryCatch inner(isolate());
    EXPECT_TRUE(Run("throw new Error('inner')").IsEmpty());
    EXPECT_TRUE(inner.HasCaught());
    EXPECT_EQ(Utf8(inner.Exception()), "Error: inner");
  }
  EXPECT_FALSE(outer.HasCaught());
  {
    TryCatch inner(isolate());
    EXPECT_TRUE(Run("throw 'again'").IsEmpty());
    inner.ReThrow();
  }
  EXPECT_TRUE(outer.HasCaught());
  EXPECT_EQ(Utf8(outer.Exception()), "again");
}

// A callback's exception unwinds through the script that called it, where a
// script catch sees it.
TEST_F(EngineTest, CallbackExceptionReachesScriptCatch) {
  Local<Function> thrower =
      Function::New(context(), [](const FunctionCallbackInfo<Value>& info) {
        info.GetIsolate()->ThrowException(Exception::TypeError(
            String::NewFromUtf8(info.GetIsolate(), "from native").ToLocalChecked()));
      }).ToLocalChecked();
  ASSERT_TRUE(context()->Global()->Set(context(), Str("thrower"), thrower).FromJust());
  TryCatch try_catch(isolate());
  Local<Value> result =
      Run("try { thrower(); 'no' } catch (e) { e instanceof TypeError && e.message }")
          .ToLocalChecked();
  EXPECT_FALSE(try_catch.HasCaught());
  EXPECT_EQ(Utf8(result), "from native");
}

struct Seen {
  int calls = 0;
  std::string file, source_line, text;
  int line = 0;
};
Seen* g_seen = nullptr;

TEST_F(EngineTest, UncaughtAtTopLevelReachesListenerWithLocation) {
  Seen seen;
  g_seen = &seen;
  isolate()->AddMessageListener([](Local<Message> message, Local<Value>) {
    Isolate* iso = message->GetIsolate();
    Local<Context> ctx = iso->GetCurrentContext();
    g_seen->calls++;
    g_seen->file = *String::Utf8Value(iso, message->GetScriptResourceName());
    g_seen->line = message->GetLineNumber(ctx).FromJust();
    g_seen->source_line = *String::Utf8Value(iso, message->GetSourceLine(ctx).ToLocalChecked());
    g_seen->text = *String::Utf8Value(iso, message->Get());
  });
  EXPECT_TRUE(Run("let a = 1;\nfunction f() {\n  null.x;\n}\nf();\n", "/app/main.js").IsEmpty());
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.file, "/app/main.js");
  EXPECT_EQ(seen.line, 3);
  EXPECT_EQ(seen.source_line, "  null.x;");
  EXPECT_NE(seen.text.find("TypeError"), std::string::npos);
  g_seen = nullptr;
}

TEST_F(EngineTest, SyntaxErrorCarriesItsLine) {
  TryCatch try_catch(isolate());
  EXPECT_TRUE(Run("let ok = 1;\nlet x = ;\n", "bad.js").IsEmpty());
  ASSERT_TRUE(try_catch.HasCaught());
  Local<Message> message = try_catch.Message();
  EXPECT_EQ(message->GetLineNumber(context()).FromJust(), 2);
  EXPECT_EQ(Utf8(message->GetSourceLine(context()).ToLocalChecked()), "let x = ;");
}

}  // namespace
