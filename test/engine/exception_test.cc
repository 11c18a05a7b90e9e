// Where exceptions go: the innermost TryCatch at the current depth, through
// script when script is between, and to the message listeners at the top.
#include "engine/engine_test.h"
#include "engine/gc_testing.h"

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

namespace {

int g_listener_calls = 0;
std::string g_listener_text;

void CountingListener(Local<Message> message, Local<Value>) {
  g_listener_calls++;
  g_listener_text = *String::Utf8Value(message->GetIsolate(), message->Get());
}

TEST_F(EngineTest, VerboseTryCatchAlsoReportsToListeners) {
  g_listener_calls = 0;
  isolate()->AddMessageListener(CountingListener);
  {
    TryCatch quiet(isolate());
    EXPECT_TRUE(Run("throw new Error('quiet')").IsEmpty());
    EXPECT_TRUE(quiet.HasCaught());
  }
  EXPECT_EQ(g_listener_calls, 0);
  {
    TryCatch loud(isolate());
    loud.SetVerbose(true);
    EXPECT_TRUE(Run("throw new Error('loud')").IsEmpty());
    EXPECT_TRUE(loud.HasCaught());
  }
  EXPECT_EQ(g_listener_calls, 1);
  EXPECT_EQ(g_listener_text, "Uncaught Error: loud");
  isolate()->RemoveMessageListeners(CountingListener);
}

// A callback catches what the function it called threw, looks at it, and
// hands it back: the calling script catches the very same value.
TEST_F(EngineTest, ReThrowInCallbackReachesCallingScript) {
  Local<Function> call_through =
      Function::New(context(), [](const FunctionCallbackInfo<Value>& info) {
        Isolate* iso = info.GetIsolate();
        TryCatch try_catch(iso);
        EXPECT_TRUE(info[0].As<Function>()
                        ->Call(iso->GetCurrentContext(), info.This(), 0, nullptr)
                        .IsEmpty());
        EXPECT_TRUE(try_catch.HasCaught());
        EXPECT_TRUE(try_catch.CanContinue());
        try_catch.ReThrow();
      }).ToLocalChecked();
  ASSERT_TRUE(context()->Global()->Set(context(), Str("callThrough"), call_through).FromJust());
  TryCatch outer(isolate());
  Local<Value> result = Run("const e0 = new Error('x');\n"
                            "let same = false;\n"
                            "try { callThrough(() => { throw e0; }); } catch (e) { same = e === e0; }\n"
                            "same")
                            .ToLocalChecked();
  EXPECT_FALSE(outer.HasCaught());
  EXPECT_EQ(Utf8(result), "true");
}

// Locations in a script whose origin has line offset 10 and column offset 4:
// lines count from the offset, the column offset applies to the first line
// only, positions are offsets in the script text.
TEST_F(EngineTest, MessageLocationsHonourOriginOffsets) {
  struct Case {
    const char* source;
    int line;
    int start_column;
    int end_column;
    int start_position;
    const char* source_line;
    const char* text;
  } cases[] = {
      // A runtime error inside a function.
      {"var a = 1;\nfunction f() {\n  null.x;\n}\nf();", 13, 2, 6, 28, "  null.x;",
       "Uncaught TypeError: can't access property \"x\" of null"},
      // On the first line, the column offset counts.
      {"null.y;", 11, 4, 8, 0, "null.y;", "Uncaught TypeError: can't access property \"y\" of null"},
      // A syntax error: the engine gives the line; the failed text has no
      // registry entry, so no position.
      {"let ok = 1;\nlet x = ;", 12, 8, 9, -1, "let x = ;",
       "Uncaught SyntaxError: expected expression, got ';'"},
      // A thrown value that is not an error: the top frame of its stack.
      {"\n\n  throw 42;", 13, 2, 7, 4, "  throw 42;", "Uncaught 42"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    TryCatch try_catch(isolate());
    ScriptOrigin origin(isolate(), Str("offsets.js"), 10, 4);
    Local<Script> script;
    if (Script::Compile(context(), Str(c.source), &origin).ToLocal(&script)) {
      EXPECT_TRUE(script->Run(context()).IsEmpty());
    }
    ASSERT_TRUE(try_catch.HasCaught());
    Local<Message> message = try_catch.Message();
    EXPECT_EQ(Utf8(message->GetScriptResourceName()), "offsets.js");
    EXPECT_EQ(message->GetLineNumber(context()).FromJust(), c.line);
    EXPECT_EQ(message->GetStartColumn(), c.start_column);
    EXPECT_EQ(message->GetEndColumn(), c.end_column);
    EXPECT_EQ(message->GetStartPosition(), c.start_position);
    EXPECT_EQ(Utf8(message->GetSourceLine(context()).ToLocalChecked()), c.source_line);
    EXPECT_EQ(Utf8(message->Get()), c.text);
  }
}

// A message gives back the origin of its script, with the source-map URL
// from the script's comment; a failed compile has no registered script.
TEST_F(EngineTest, MessageGivesItsScriptOrigin) {
  struct Case {
    const char* source;
    int line_offset;
    int column_offset;
    const char* map_url;  // null: none
  } cases[] = {
      {"null.z;\n//# sourceMappingURL=mapped.js.map", 10, 4, "mapped.js.map"},
      {"null.z;", 10, 4, nullptr},
      {"let x = ;", 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    TryCatch try_catch(isolate());
    ScriptOrigin origin(isolate(), Str("origin.js"), 10, 4);
    Local<Script> script;
    if (Script::Compile(context(), Str(c.source), &origin).ToLocal(&script)) {
      EXPECT_TRUE(script->Run(context()).IsEmpty());
    }
    ASSERT_TRUE(try_catch.HasCaught());
    ScriptOrigin got = try_catch.Message()->GetScriptOrigin();
    EXPECT_EQ(Utf8(got.ResourceName()), "origin.js");
    EXPECT_EQ(got.LineOffset(), c.line_offset);
    EXPECT_EQ(got.ColumnOffset(), c.column_offset);
    if (c.map_url == nullptr) {
      EXPECT_TRUE(got.SourceMapUrl().IsEmpty());
    } else {
      ASSERT_FALSE(got.SourceMapUrl().IsEmpty());
      EXPECT_EQ(Utf8(got.SourceMapUrl()), c.map_url);
    }
  }
}

// Compiles and runs nothing; the source string lives only in the script.
Local<Script> CompileAlone(Isolate* isolate, Local<Context> context, const char* name,
                           const char* text) {
  EscapableHandleScope scope(isolate);
  ScriptOrigin origin(isolate, String::NewFromUtf8(isolate, name).ToLocalChecked());
  return scope.Escape(
      Script::Compile(context, String::NewFromUtf8(isolate, text).ToLocalChecked(), &origin)
          .ToLocalChecked());
}

// Two live scripts of one name: a message and the frames name the script the
// error really came from, after collections have moved the sources.
TEST_F(EngineTest, MessageFindsItsScriptAmongScriptsOfOneName) {
  // The first text is kept in a handle as well: it was young, and the
  // collections below must have moved it before the lookup counts.
  Local<String> first_text = Str("function fail() {\n  throw new Error('first');\n}");
  ScriptOrigin origin(isolate(), Str("same.js"));
  Local<Script> first = Script::Compile(context(), first_text, &origin).ToLocalChecked();
  ASSERT_FALSE(first->Run(context()).IsEmpty());
  Local<Script> second = CompileAlone(isolate(), context(), "same.js", "var unused = 0;\n\n  fail();");
  EXPECT_NE(first->GetUnboundScript()->GetId(), second->GetUnboundScript()->GetId());
  const uintptr_t text_before = gc_testing::AddressOf(first_text);
  MinorGC();
  ASSERT_FALSE(Run("for (let i = 0; i < 1e4; i++) String(i).repeat(3);").IsEmpty());
  FullGC();
  ASSERT_NE(gc_testing::AddressOf(first_text), text_before);

  TryCatch try_catch(isolate());
  EXPECT_TRUE(second->Run(context()).IsEmpty());
  Local<Message> message = try_catch.Message();
  EXPECT_EQ(message->GetLineNumber(context()).FromJust(), 2);
  EXPECT_EQ(Utf8(message->GetSourceLine(context()).ToLocalChecked()), "  throw new Error('first');");
  EXPECT_EQ(message->GetScriptId(), first->GetUnboundScript()->GetId());

  Local<StackTrace> trace = Exception::GetStackTrace(try_catch.Exception());
  ASSERT_EQ(trace->GetFrameCount(), 2);
  EXPECT_EQ(trace->GetFrame(isolate(), 0)->GetScriptId(), first->GetUnboundScript()->GetId());
  EXPECT_EQ(trace->GetFrame(isolate(), 1)->GetScriptId(), second->GetUnboundScript()->GetId());
  EXPECT_EQ(trace->GetFrame(isolate(), 1)->GetLineNumber(), 3);
}

std::string g_frames;
int g_frame_limit = 10;
int g_capture_script_id = 0;

void CaptureFrames(const FunctionCallbackInfo<Value>& info) {
  Isolate* iso = info.GetIsolate();
  Local<StackTrace> trace = StackTrace::CurrentStackTrace(iso, g_frame_limit);
  g_frames.clear();
  for (int i = 0; i < trace->GetFrameCount(); ++i) {
    Local<StackFrame> frame = trace->GetFrame(iso, i);
    if (i > 0) g_frames += ",";
    g_frames += *String::Utf8Value(iso, frame->GetFunctionName());
    g_frames += "@" + std::string(*String::Utf8Value(iso, frame->GetScriptName()));
    g_frames += ":" + std::to_string(frame->GetLineNumber()) + ":" +
                std::to_string(frame->GetColumn());
    if (frame->GetScriptId() != g_capture_script_id) g_frames += "(wrong script id)";
    if (frame->IsEval() || frame->IsWasm() || !frame->IsUserJavaScript()) g_frames += "(kind)";
  }
  Local<String> current = StackTrace::CurrentScriptNameOrSourceURL(iso);
  g_frames += "|" + std::string(*String::Utf8Value(iso, current));
}

TEST_F(EngineTest, CurrentStackTraceFromNativeCallback) {
  ASSERT_TRUE(context()
                  ->Global()
                  ->Set(context(), Str("capture"),
                        Function::New(context(), CaptureFrames).ToLocalChecked())
                  .FromJust());
  ScriptOrigin origin(isolate(), Str("frames.js"));
  // Array.prototype.forEach runs self-hosted frames between; they are left
  // out and do not use up the limit.
  Local<Script> script =
      Script::Compile(context(),
                      Str("function outer() {\n  [1].forEach(function inner() {\n"
                          "    capture();\n  });\n}\nouter();\n"),
                      &origin)
          .ToLocalChecked();
  g_capture_script_id = script->GetUnboundScript()->GetId();
  for (int limit : {10, 2}) {
    g_frame_limit = limit;
    ASSERT_FALSE(script->Run(context()).IsEmpty());
    EXPECT_EQ(g_frames, limit == 10
                            ? "inner@frames.js:3:5,outer@frames.js:2:7,@frames.js:6:1|frames.js"
                            : "inner@frames.js:3:5,outer@frames.js:2:7|frames.js");
  }
}

MaybeLocal<Value> PrepareWithScript(Local<Context> context, Local<Value> error,
                                    Local<Array> sites) {
  Isolate* iso = context->GetIsolate();
  Local<Value> format;
  if (!context->Global()
           ->Get(context, String::NewFromUtf8(iso, "format").ToLocalChecked())
           .ToLocal(&format)) {
    return MaybeLocal<Value>();
  }
  Local<Value> args[] = {error, sites};
  return format.As<Function>()->Call(context, context->Global(), 2, args);
}

// The callback's result is the error's `stack`, made once; without a
// callback the engine's own text shows.
TEST_F(EngineTest, PrepareStackTraceCallbackMakesErrorStack) {
  ASSERT_FALSE(Run("var calls = 0;\n"
                   "function format(e, sites) {\n"
                   "  calls++;\n"
                   "  if (e.message === 'bad') throw new RangeError('from format');\n"
                   "  return 'P:' + e.message + '|' + sites.map(s =>\n"
                   "    `${s.getFunctionName()}@${s.getFileName()}:${s.getLineNumber()}:` +\n"
                   "    `${s.getColumnNumber()}`).join(',') + '|' + sites[0] + '|' +\n"
                   "    [sites[0].isEval(), sites[0].isNative(), sites[0].isConstructor()] + '|' +\n"
                   "    [sites[0].isToplevel(), sites[1].isToplevel(), sites[0].getTypeName(),\n"
                   "     sites[0].getMethodName(), sites[0].getEvalOrigin()].map(String);\n"
                   "}\n"
                   "function make(m) { return new Error(m); }\n")
                   .IsEmpty());
  isolate()->SetPrepareStackTraceCallback(PrepareWithScript);
  EXPECT_EQ(Utf8(Run("const err = make('boom');\n"
                     "[err.stack, err.stack === err.stack, calls].join('#')",
                     "use.js")
                     .ToLocalChecked()),
            "P:boom|make@test.js:12:27,null@use.js:1:17|make (test.js:12:27)|false,false,false"
            "|false,true,null,null,undefined#true#1");
  // An exception from the callback is what reading `stack` throws.
  EXPECT_EQ(Utf8(Run("try { make('bad').stack; 'no' } catch (e) { e.message }").ToLocalChecked()),
            "from format");

  isolate()->SetPrepareStackTraceCallback(nullptr);
  EXPECT_EQ(Utf8(Run("make('plain').stack").ToLocalChecked()),
            "Error: plain\n    at make (test.js:12:27)\n    at test.js:1:5");
}

}  // namespace

// Reading a script's magic comments copies its text, and the copy can
// collect; an error does not keep its script alive, so that collection can
// free the registry entry the reader was about to fill in. With a
// collection forced inside the copy (this engine build has no zeal mode to
// make an allocation there collect), the message of an error from a
// dropped script has the empty origin of an unknown script, and one from a
// script still held has its own.
TEST_F(EngineTest, SourceCommentsReadWhileTheCopyCollects) {
  auto error_of = [&](const char* name, Global<Script>* keep) {
    HandleScope scope(isolate());
    ScriptOrigin origin(isolate(), Str(name));
    Local<Script> script =
        Script::Compile(context(), Str("new Error('x')\n//# sourceMappingURL=comments.js.map\n"),
                        &origin)
            .ToLocalChecked();
    if (keep != nullptr) keep->Reset(isolate(), script);
    return Global<Value>(isolate(), script->Run(context()).ToLocalChecked());
  };
  Global<Script> kept;
  Global<Value> dropped_error = error_of("dropped.js", nullptr);
  Global<Value> kept_error = error_of("kept.js", &kept);
  auto script_id_of = [&](const Global<Value>& error) {
    return Exception::GetStackTrace(error.Get(isolate()))->GetFrame(isolate(), 0)->GetScriptId();
  };
  // The dropped script's entry is still there before the copy collects.
  ASSERT_NE(script_id_of(dropped_error), UnboundScript::kNoScriptId);

  gc_testing::SetCollectInTextCopies(true);
  Local<Message> dropped = Exception::CreateMessage(isolate(), dropped_error.Get(isolate()));
  Local<Message> live = Exception::CreateMessage(isolate(), kept_error.Get(isolate()));
  gc_testing::SetCollectInTextCopies(false);
  EXPECT_EQ(script_id_of(dropped_error), UnboundScript::kNoScriptId);
  EXPECT_EQ(dropped->GetScriptId(), UnboundScript::kNoScriptId);
  EXPECT_TRUE(dropped->GetScriptOrigin().SourceMapUrl().IsEmpty() ||
              dropped->GetScriptOrigin().SourceMapUrl()->IsUndefined());
  EXPECT_EQ(live->GetScriptId(), script_id_of(kept_error));
  EXPECT_EQ(Utf8(live->GetScriptOrigin().SourceMapUrl()), "comments.js.map");
}
