// Scripts: compiling once and running in any context, what an unbound script
// knows of its origin, CompileFunction, and the code generation switches.
#include "engine/engine_test.h"

using namespace engine;

namespace {

TEST_F(EngineTest, ScriptRunsInTheContextItIsRunIn) {
  Local<Context> other = Context::New(isolate());
  ASSERT_TRUE(context()->Global()->Set(context(), Str("where"), Str("first")).FromJust());
  ASSERT_TRUE(other->Global()->Set(other, Str("where"), Str("second")).FromJust());
  // The var is hoisted, so on a context's first run typeof gives 'undefined' and the count starts
  // from 0. Declaring it again keeps the old value, so each later run in that context adds one.
  Local<Script> script =
      Script::Compile(context(), Str("var runs = (typeof runs === 'number' ? runs : 0) + 1;\n"
                                     "where + ':' + runs"))
          .ToLocalChecked();
  // Compiled in context() but first run in the other one: the result shows that globals come from
  // the context given to Run. The interleaved runs below show that the two counters are separate.
  EXPECT_EQ(Utf8(script->Run(other).ToLocalChecked()), "second:1");
  EXPECT_EQ(Utf8(script->Run(context()).ToLocalChecked()), "first:1");
  EXPECT_EQ(Utf8(script->Run(other).ToLocalChecked()), "second:2");
  {
    // The other context must be entered, as the rebinding uses the current one. The count goes on
    // to 3 because the globals belong to the context and not to the Script handle.
    Context::Scope scope(other);
    Local<Script> bound = script->GetUnboundScript()->BindToCurrentContext();
    EXPECT_EQ(Utf8(bound->Run(other).ToLocalChecked()), "second:3");
  }
  FullGC();
  EXPECT_EQ(Utf8(script->Run(context()).ToLocalChecked()), "first:2");
}

TEST_F(EngineTest, UnboundScriptKnowsItsOrigin) {
  // The first line is numbered 20. The -1 sits where the second origin below passes 4242 as its
  // id, and here the engine assigns an id of its own.
  ScriptOrigin origin(isolate(), Str("/app/tool.js"), 20, 0, false, -1,
                      Str("tool.js.map"));
  ScriptCompiler::Source source(Str("var x = 1;\nvar y = 2;\n//# sourceURL=virtual/tool.js\n"),
                                origin);
  Local<UnboundScript> unbound =
      ScriptCompiler::CompileUnboundScript(isolate(), &source).ToLocalChecked();
  // The sourceURL comment in the text does not replace the origin's name: the two are reported
  // separately.
  EXPECT_EQ(Utf8(unbound->GetScriptName()), "/app/tool.js");
  EXPECT_EQ(Utf8(unbound->GetSourceURL()), "virtual/tool.js");
  EXPECT_EQ(Utf8(unbound->GetSourceMappingURL()), "tool.js.map");
  // The argument is a character position, and the result is a zero-based line plus the origin's
  // offset. The first line with its newline fills positions 0 to 10, so position 12 is on the
  // second line, 20 + 1.
  EXPECT_EQ(unbound->GetLineNumber(0), 20);
  EXPECT_EQ(unbound->GetLineNumber(12), 21);  // "var y" on the text's second line

  ScriptOrigin numbered(isolate(), Str("numbered.js"), 0, 0, false, 4242);
  ScriptCompiler::Source plain(Str("1"), numbered);
  Local<UnboundScript> with_id =
      ScriptCompiler::CompileUnboundScript(isolate(), &plain).ToLocalChecked();
  EXPECT_EQ(with_id->GetId(), 4242);
  EXPECT_TRUE(with_id->GetSourceURL()->IsUndefined());
  EXPECT_NE(unbound->GetId(), UnboundScript::kNoScriptId);
  EXPECT_NE(unbound->GetId(), with_id->GetId());
}

// Compiles `body` with parameters and extensions at line offset 5 and calls
// it with the arguments; the result, or "threw: <message> @<line>".
std::string CallCompiled(EngineTest* test, Local<Context> context, const char* body,
                         std::vector<const char*> params, std::vector<Local<Object>> extensions,
                         std::vector<Local<Value>> args) {
  Isolate* isolate = context->GetIsolate();
  auto str = [&](const char* s) { return String::NewFromUtf8(isolate, s).ToLocalChecked(); };
  ScriptOrigin origin(isolate, str("fn.js"), 5);
  ScriptCompiler::Source source(str(body), origin);
  std::vector<Local<String>> names;
  for (const char* p : params) names.push_back(str(p));
  // Opened before the compile, so one TryCatch serves both a syntax error and an exception from
  // the call.
  TryCatch try_catch(isolate);
  Local<Function> fn;
  Local<Value> result;
  // The call runs only if the compile gave a function. Failure at either step falls through to the
  // message below.
  if (ScriptCompiler::CompileFunction(context, &source, names.size(), names.data(),
                                      extensions.size(), extensions.data())
          .ToLocal(&fn) &&
      fn->Call(context, context->Global(), static_cast<int>(args.size()), args.data())
          .ToLocal(&result)) {
    return *String::Utf8Value(isolate, result);
  }
  Local<Message> message = try_catch.Message();
  return std::string("threw: ") + *String::Utf8Value(isolate, message->Get()) + " @" +
         std::to_string(message->GetLineNumber(context).FromJust());
}

TEST_F(EngineTest, CompileFunctionBodies) {
  // Both objects have x but only this one has y, so one result shows which extension wins and that
  // the other is still searched.
  Local<Object> outer = Object::New(isolate());
  ASSERT_TRUE(outer->Set(context(), Str("x"), Str("outer-x")).FromJust());
  ASSERT_TRUE(outer->Set(context(), Str("y"), Str("outer-y")).FromJust());
  Local<Object> inner = Object::New(isolate());
  ASSERT_TRUE(inner->Set(context(), Str("x"), Str("inner-x")).FromJust());
  Local<Value> two = Number::New(isolate(), 2);
  Local<Value> three = Number::New(isolate(), 3);

  struct Case {
    const char* body;
    std::vector<const char*> params;
    std::vector<Local<Object>> extensions;
    // May hold more values than there are parameters: the row with one parameter and two arguments
    // expects arguments.length to be 2.
    std::vector<Local<Value>> args;
    const char* expected;
  } cases[] = {
      {"return a * b;", {"a", "b"}, {}, {two, three}, "6"},
      // The last extension is innermost; globals stay visible behind them.
      {"return [x, y, typeof Object].join();", {}, {outer, inner}, {}, "inner-x,outer-y,function"},
      // Lines count from the origin's offset: the body's line 2 is line 7.
      {"var a = 1;\nthrow new Error('deep');", {}, {}, {}, "threw: Uncaught Error: deep @7"},
      {"return arguments.length + ':' + (function () { return typeof this; })();",
       {"p"}, {}, {two, three}, "2:object"},
      // Parameter names beyond Latin-1 go through the wrapper route.
      {"return \u03c0 + 1;", {"\u03c0"}, {}, {two}, "3"},
      {"return \u00e9 + 1;", {"\u00e9"}, {}, {two}, "3"},
      // A body cannot close the function and run code outside it.
      {"}); globalThis.escaped = true; (function () {", {}, {}, {},
       "threw: Uncaught SyntaxError: unexpected garbage after function body, starting with ')' @6"},
      {"return 1;", {"a) { globalThis.escaped = true; } (function (b"}, {}, {},
       "threw: Uncaught SyntaxError: unexpected end of function parameter list @5"},
      {"return 1;", {"a b \u03c0"}, {}, {}, "threw: Uncaught SyntaxError: invalid parameter name: a b \u03c0 @0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // With offset 5, an error on the body's first line is reported at 6. The row whose parameter
    // text breaks the list reports 5, one line before the body, and the refused name reports 0.
    EXPECT_EQ(CallCompiled(this, context(), c.body, c.params, c.extensions, c.args), c.expected);
  }
  // The hostile rows would each have set this global had their code run, so the check covers
  // effects that an expected error message alone would not show.
  EXPECT_EQ(Utf8(Run("typeof escaped").ToLocalChecked()), "undefined");
}

TEST_F(EngineTest, CompiledFunctionTextAndStack) {
  ScriptOrigin origin(isolate(), Str("fn.js"), 5);
  ScriptCompiler::Source source(Str("return new Error('here').stack;"), origin);
  Local<String> params[] = {Str("a"), Str("b")};
  Local<Function> fn =
      ScriptCompiler::CompileFunction(context(), &source, 2, params).ToLocalChecked();
  ASSERT_TRUE(context()->Global()->Set(context(), Str("fn"), fn).FromJust());
  // The text is rebuilt around the body: a header with the parameter names, a newline, the body as
  // given, then a newline and the closing brace.
  EXPECT_EQ(Utf8(Run("String(fn)").ToLocalChecked()),
            "function (a, b) {\nreturn new Error('here').stack;\n}");
  // The header does not shift positions. The body's first line is 5 + 1 = 6, and "return " takes
  // seven characters, so new stands at column 8.
  EXPECT_EQ(Utf8(Run("fn()").ToLocalChecked()),
            "Error: here\n    at fn.js:6:8\n    at test.js:1:1");
}

// The engine keeps an ASCII text one byte a character and any other text
// in two: what script sees of a text (a function's own text, lines and
// columns of an error) is the same on both roads. Each pair differs only in
// a comment after the error, which sends the second text down the other road.
TEST_F(EngineTest, SourcePositionsAndTextDoNotDependOnTheCharacters) {
  const char* kScript =
      "function f(a) {\n  return a + 1;\n}\ntry { null.x; } catch (e) {\n"
      "  globalThis.seen = String(f) + '|' + e.stack;\n}\n// ";
  const char* kBody = "  return new Error('here').stack;\n// ";
  // First index is the road, second is the script's result (0) or the compiled function's (1).
  // They are copied out as strings because the second pass overwrites the globals seen and fn.
  std::string seen[2][2];
  const char* kComments[] = {"plain", "caf\u00e9 \u03c0"};
  for (int road = 0; road < 2; ++road) {
    SCOPED_TRACE(kComments[road]);
    std::string script = std::string(kScript) + kComments[road];
    ASSERT_FALSE(Run(script.c_str(), "positions.js").IsEmpty());
    seen[road][0] = Utf8(Run("seen").ToLocalChecked());

    std::string body = std::string(kBody) + kComments[road];
    ScriptOrigin origin(isolate(), Str("body.js"), 3);
    ScriptCompiler::Source source(Str(body.c_str()), origin);
    Local<String> params[] = {Str("a")};
    Local<Function> fn =
        ScriptCompiler::CompileFunction(context(), &source, 1, params).ToLocalChecked();
    ASSERT_TRUE(context()->Global()->Set(context(), Str("fn"), fn).FromJust());
    // Element 1 of the function's text is the body's first line, after the header; this leaves out
    // the trailing comment, which differs between the roads. Element 1 of the stack is the first
    // frame, after the message.
    seen[road][1] = Utf8(Run("String(fn).split('\\n')[1] + '|' + fn().split('\\n')[1]")
                             .ToLocalChecked());
  }
  EXPECT_EQ(seen[0][0],
            "function f(a) {\n  return a + 1;\n}|TypeError: can't access property \"x\" of null\n"
            "    at positions.js:4:7");
  EXPECT_EQ(seen[0][1], "  return new Error('here').stack;|    at body.js:4:10");
  // The first road is held to literal text and the second to the first, so an error common to both
  // roads is caught as well as a difference between them.
  EXPECT_EQ(seen[1][0], seen[0][0]);
  EXPECT_EQ(seen[1][1], seen[0][1]);
}

// The callback lambda captures nothing, so each case passes it its answer through this global.
bool g_wasm_allowed = true;

TEST_F(EngineTest, CodeGenerationSwitches) {
  // A constructed module is truthy, so && yields 'compiled'. When construction is refused, the
  // exception skips that and the wrapper below gives the error's name.
  const char* kWasm = "new WebAssembly.Module(new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0])) &&"
                      " 'compiled'";
  struct Case {
    bool strings;
    bool wasm;
    // Matters only to the WebAssembly rows, which need both this and the context's own switch:
    // turning off either one gives CompileError.
    bool callback_allows;
    const char* source;
    const char* expected;
  } cases[] = {
      {true, true, true, "eval('1 + 1') + new Function('return 1')()", "3"},
      {false, true, true, "try { eval('1') } catch (e) { e.name }", "EvalError"},
      {false, true, true, "try { new Function('return 1') } catch (e) { e.name }", "EvalError"},
      {false, true, true, "try { (0, eval)('1') } catch (e) { e.name }", "EvalError"},
      {true, true, true, kWasm, "compiled"},
      {true, false, true, kWasm, "CompileError"},
      {true, true, false, kWasm, "CompileError"},
  };
  isolate()->SetAllowWasmCodeGenerationCallback(
      [](Local<Context>, Local<String>) { return g_wasm_allowed; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    // The switches stay on the context between runs, so all three are set for each row and none
    // inherits the previous row's state.
    context()->AllowCodeGenerationFromStrings(c.strings);
    context()->AllowWasmCodeGeneration(c.wasm);
    g_wasm_allowed = c.callback_allows;
    // The WebAssembly rows have no catch of their own, so this one turns their exception into a
    // name. Rows that already catch simply pass their value through.
    std::string source = std::string("try { ") + c.source + " } catch (e) { e.name }";
    EXPECT_EQ(Utf8(Run(source.c_str()).ToLocalChecked()), c.expected);
  }
  // The switches stop strings in script, not the host's own compiles.
  context()->AllowCodeGenerationFromStrings(false);
  EXPECT_EQ(Utf8(Run("'host' + 1").ToLocalChecked()), "host1");
  // Another context keeps its own switches.
  Local<Context> other = Context::New(isolate());
  // Strings are still switched off in the test's context at this point, so eval working here shows
  // that the setting is held per context.
  Context::Scope scope(other);
  Local<Script> script = Script::Compile(other, Str("eval('2')")).ToLocalChecked();
  EXPECT_EQ(Utf8(script->Run(other).ToLocalChecked()), "2");
}

}  // namespace
