// Code caches: a cache is taken only by the compile it was made for; any
// other compile rejects it and compiles from source.
#include <cstring>
#include <string>
#include <vector>

#include "engine/engine_test.h"
#include "engine/module.h"

using namespace engine;

namespace {

// Takes over a cache the engine has just made: the bytes are copied out and the CachedData is
// deleted here, so the caller must not touch the pointer again. A null cache fails the test but
// returns an empty vector instead of crashing, which lets the checks that follow still report.
std::vector<uint8_t> Take(ScriptCompiler::CachedData* data) {
  EXPECT_NE(data, nullptr);
  if (data == nullptr) return {};
  std::vector<uint8_t> bytes(data->data, data->data + data->length);
  delete data;
  return bytes;
}

// A copy the compiler source owns, as a host hands a cache over.
ScriptCompiler::CachedData* Owned(const std::vector<uint8_t>& bytes) {
  // BufferOwned hands this array to the CachedData, which frees it with delete[], so it must be a
  // fresh new[] block and never the vector's own storage. A new copy for each compile also lets
  // one cache be tried many times.
  auto* copy = new uint8_t[bytes.size()];
  memcpy(copy, bytes.data(), bytes.size());
  return new ScriptCompiler::CachedData(copy, static_cast<int>(bytes.size()),
                                        ScriptCompiler::CachedData::BufferOwned);
}

TEST_F(EngineTest, ScriptCacheIsTakenOnlyForItsSource) {
  const char* text = "function twice(x) { return 2 * x; }\ntwice(21) + ':' + twice.name";
  ScriptOrigin origin(isolate(), Str("cached.js"));
  ScriptCompiler::Source first(Str(text), origin);
  // The script is not run before its cache is made, so the eager option is what asks for twice to
  // be compiled up front.
  Local<UnboundScript> unbound =
      ScriptCompiler::CompileUnboundScript(isolate(), &first, ScriptCompiler::kEagerCompile)
          .ToLocalChecked();
  std::vector<uint8_t> cache = Take(ScriptCompiler::CreateCodeCache(unbound));

  // The second text differs from the first in a single character, 2 for 3, and has the same
  // length, so the length alone could not tell them apart. Running the cached code by mistake
  // would give 42:twice where 63:twice is expected.
  struct Case {
    const char* text;
    bool rejected;
    const char* result;
  } cases[] = {
      {text, false, "42:twice"},
      {"function twice(x) { return 3 * x; }\ntwice(21) + ':' + twice.name", true, "63:twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ScriptCompiler::Source source(Str(c.text), origin, Owned(cache));
    Local<Script> script =
        ScriptCompiler::Compile(context(), &source, ScriptCompiler::kConsumeCodeCache)
            .ToLocalChecked();
    // The flag is set during the compile and lives in data the source owns, so it is read while
    // the source is still in scope.
    EXPECT_EQ(source.GetCachedData()->rejected, c.rejected);
    EXPECT_EQ(Utf8(script->Run(context()).ToLocalChecked()), c.result);
  }
}

// One function compile, whose defaults are the compile the cache is made from. The test tables
// change one field at a time. The body comes first, so a brace holding just a string replaces the
// body and leaves the rest alone.
struct FunctionCompile {
  // With a = 1 and b = 2 this gives 1 + 2 * 2 = 5. Using typeof lets k be undeclared without
  // throwing, so it adds 0 unless a context extension supplies a number.
  const char* body = "return a + b * 2 + (typeof k === 'number' ? k : 0);";
  std::vector<const char*> params = {"a", "b"};
  bool extension = false;
  const char* name = "cached-fn.js";
};

// Compiles the function (consuming `cache` when given) and calls it with
// (1, 2); the result, and whether the cache was rejected.
std::string CompileAndCall(EngineTest* test, Local<Context> context, const FunctionCompile& c,
                           ScriptCompiler::CachedData* cache, bool* rejected,
                           std::vector<uint8_t>* made = nullptr) {
  Isolate* isolate = context->GetIsolate();
  // Makes engine strings from the isolate directly, since this is a free function without the
  // fixture's helpers in scope.
  auto str = [&](const char* s) { return String::NewFromUtf8(isolate, s).ToLocalChecked(); };
  ScriptOrigin origin(isolate, str(c.name));
  ScriptCompiler::Source source(str(c.body), origin, cache);
  std::vector<Local<String>> params;
  for (const char* p : c.params) params.push_back(str(p));
  std::vector<Local<Object>> extensions;
  // The extension object puts k = 10 in the function's scope, so the default body gives 5 + 10 =
  // 15.
  if (c.extension) {
    Local<Object> ext = Object::New(isolate);
    EXPECT_TRUE(ext->Set(context, str("k"), Number::New(isolate, 10)).FromJust());
    extensions.push_back(ext);
  }
  Local<Function> fn =
      ScriptCompiler::CompileFunction(
          context, &source, params.size(), params.data(), extensions.size(), extensions.data(),
          cache ? ScriptCompiler::kConsumeCodeCache : ScriptCompiler::kEagerCompile)
          .ToLocalChecked();
  // Written only when a cache was passed; without one the caller's flag keeps whatever it held.
  // The source owns the cache by now but is still alive, so its data can be read.
  if (cache != nullptr) *rejected = source.GetCachedData()->rejected;
  // The cache is made before the call below, so it holds what the compile produced and nothing
  // that running the function added.
  if (made != nullptr) *made = Take(ScriptCompiler::CreateCodeCacheForFunction(fn));
  Local<Value> args[] = {Number::New(isolate, 1), Number::New(isolate, 2)};
  // The std::string result is built before the temporary Utf8Value dies at the end of this
  // statement, so the returned text is a copy of its own.
  return *String::Utf8Value(isolate, fn->Call(context, context->Global(), 2, args).ToLocalChecked());
}

// Flips one bit in the byte just after the first place the marker occurs, so there must be a byte
// there. The XOR always changes the byte, whatever it was. The function returns void because
// ASSERT_NE needs that, and a missing marker ends this function, not the calling test.
void Corrupt(std::vector<uint8_t>* bytes, const char* marker) {
  auto at = std::search(bytes->begin(), bytes->end(), marker, marker + strlen(marker));
  ASSERT_NE(at, bytes->end());
  at[strlen(marker)] ^= 0x20;
}

TEST_F(EngineTest, FunctionCacheIsRejectedForAnyOtherCompile) {
  std::vector<uint8_t> cache;
  bool unused;
  EXPECT_EQ(CompileAndCall(this, context(), FunctionCompile(), nullptr, &unused, &cache), "5");

  struct Case {
    const char* what;
    FunctionCompile compile;
    // Spoils the bytes before they are handed over; null leaves them as made. The lambdas capture
    // nothing, so they convert to plain function pointers.
    void (*damage)(std::vector<uint8_t>*);
    bool rejected;
    // The result the request itself calls for, not the cached one. Swapped parameters make b = 1
    // and a = 2, so 2 + 1 * 2 = 4, while the other body gives 1 - 2 * 2 = -3. Where the answer is
    // 5 either way, as with another file name, only the flag shows the rejection.
    const char* result;
  } cases[] = {
      {"the same compile", {}, nullptr, false, "5"},
      {"another body", {"return a - b * 2;"}, nullptr, true, "-3"},
      {"parameters swapped", {.params = {"b", "a"}}, nullptr, true, "4"},
      {"one more parameter", {.params = {"a", "b", "c"}}, nullptr, true, "5"},
      {"with a context extension", {.extension = true}, nullptr, true, "15"},
      {"another file name", {.name = "other.js"}, nullptr, true, "5"},
      {"another build", {},
       [](std::vector<uint8_t>* b) { Corrupt(b, "fesk1-"); }, true, "5"},
      {"a damaged payload", {}, [](std::vector<uint8_t>* b) { b->back() ^= 1; }, true, "5"},
      {"a cut-off cache", {}, [](std::vector<uint8_t>* b) { b->resize(b->size() - 4); }, true,
       "5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Damage is done to a copy, so each case starts from the intact cache.
    std::vector<uint8_t> bytes = cache;
    if (c.damage != nullptr) c.damage(&bytes);
    // Starts as the opposite of what is expected, so a compile that failed to set the flag would
    // fail the check below.
    bool rejected = !c.rejected;
    EXPECT_EQ(CompileAndCall(this, context(), c.compile, Owned(bytes), &rejected), c.result);
    EXPECT_EQ(rejected, c.rejected);
  }
}

// A cache its host vouches for (made from the very text, as a program's
// built-in scripts are) is not hashed again: everything but the text's
// characters and the payload's checksum is still compared.
TEST_F(EngineTest, AVouchedCacheSkipsOnlyTheTextHashAndTheChecksum) {
  std::vector<uint8_t> cache;
  bool unused;
  EXPECT_EQ(CompileAndCall(this, context(), FunctionCompile(), nullptr, &unused, &cache), "5");
  // The differing body is 21 characters against the cached 51, and that length alone is enough for
  // rejection. The body of equal length would give 1 + 2 * 3 = 7 from source; the expected 5 shows
  // that the cached code ran instead.
  struct Case {
    const char* what;
    FunctionCompile compile;
    bool rejected;
    const char* result;
  } cases[] = {
      {"the same compile", {}, false, "5"},
      {"a longer body", {"return a - b * 2 + 0;"}, true, "-3"},
      {"parameters swapped", {.params = {"b", "a"}}, true, "4"},
      {"another file name", {.name = "other.js"}, true, "5"},
      // The host's word stands for the characters: a body of the same length
      // runs the cached code.
      {"a body of the same length", {"return a + b * 3 + (typeof k === 'number' ? k : 0);"},
       false, "5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptCompiler::CachedData* vouched = Owned(cache);
    // The promise travels with the cache data, so it has to be set before the source takes the
    // data over.
    vouched->built_with_source = true;
    bool rejected = !c.rejected;
    EXPECT_EQ(CompileAndCall(this, context(), c.compile, vouched, &rejected), c.result);
    EXPECT_EQ(rejected, c.rejected);
  }
}

// A cache is for a script or for a function, never both, even when the texts
// are the same.
TEST_F(EngineTest, ScriptAndFunctionCachesDoNotMix) {
  // This text is valid both as a script and as a function body. With the same name and no
  // parameters on either side, the kind of compile is the only difference left to reject on.
  const char* text = "var seen = 7;";
  ScriptOrigin origin(isolate(), Str("both.js"));
  ScriptCompiler::Source script_source(Str(text), origin);
  std::vector<uint8_t> script_cache = Take(ScriptCompiler::CreateCodeCache(
      ScriptCompiler::CompileUnboundScript(isolate(), &script_source).ToLocalChecked()));
  ScriptCompiler::Source function_source(Str(text), origin);
  std::vector<uint8_t> function_cache = Take(ScriptCompiler::CreateCodeCacheForFunction(
      ScriptCompiler::CompileFunction(context(), &function_source).ToLocalChecked()));

  ScriptCompiler::Source as_function(Str(text), origin, Owned(script_cache));
  // A rejected cache is not a failed compile: a function must still come back, built from the
  // source text.
  EXPECT_FALSE(ScriptCompiler::CompileFunction(context(), &as_function, 0, nullptr, 0, nullptr,
                                               ScriptCompiler::kConsumeCodeCache)
                   .IsEmpty());
  EXPECT_TRUE(as_function.GetCachedData()->rejected);
  ScriptCompiler::Source as_script(Str(text), origin, Owned(function_cache));
  EXPECT_FALSE(ScriptCompiler::CompileUnboundScript(isolate(), &as_script,
                                                    ScriptCompiler::kConsumeCodeCache)
                   .IsEmpty());
  EXPECT_TRUE(as_script.GetCachedData()->rejected);

  // Only a function CompileFunction made has a function cache.
  Local<Value> plain = Run("(function plain() {})").ToLocalChecked();
  EXPECT_EQ(ScriptCompiler::CreateCodeCacheForFunction(plain.As<Function>()), nullptr);
}

// A function from its cache is the function from source: same text, same
// lines, same scope; and it makes a cache of its own that the next compile
// takes as well.
TEST_F(EngineTest, FunctionFromCacheMatchesFunctionFromSource) {
  // The body needs k from the extension and throws on its second line, so one call shows both the
  // scope and the line numbers.
  const char* body = "var first = k;\nthrow new Error(String(first));";
  Local<Object> ext = Object::New(isolate());
  ASSERT_TRUE(ext->Set(context(), Str("k"), Str("from-extension")).FromJust());
  Local<String> params[] = {Str("a")};
  Local<Object> extensions[] = {ext};
  std::vector<uint8_t> cache;
  std::string seen[3];
  // Round 0 compiles from source; rounds 1 and 2 each consume the cache made by the round before,
  // so round 2 tests a cache made from a function that itself came from a cache.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // The line offset of 30 makes the body's first line number 31, so the throw on its second line
    // is reported at 32. The function's own header line is not counted.
    ScriptOrigin origin(isolate(), Str("lines.js"), 30);
    ScriptCompiler::Source source(Str(body), origin, round == 0 ? nullptr : Owned(cache));
    Local<Function> fn =
        ScriptCompiler::CompileFunction(context(), &source, 1, params, 1, extensions,
                                        round == 0 ? ScriptCompiler::kNoCompileOptions
                                                   : ScriptCompiler::kConsumeCodeCache)
            .ToLocalChecked();
    // Round 0 passes no cache, so there is no flag to read then.
    if (round > 0) {
      EXPECT_FALSE(source.GetCachedData()->rejected);
    }
    // Collecting here means the cache has to be made from what a full collection leaves of the
    // function.
    FullGC();
    cache = Take(ScriptCompiler::CreateCodeCacheForFunction(fn));
    ASSERT_TRUE(context()->Global()->Set(context(), Str("fn"), fn).FromJust());
    // Joins the function's text and the error's stack in one string, so a single comparison per
    // round covers both.
    seen[round] =
        Utf8(Run("try { fn() } catch (e) { String(fn) + '|' + e.stack }").ToLocalChecked());
  }
  EXPECT_EQ(seen[0],
            "function (a) {\nvar first = k;\nthrow new Error(String(first));\n}|"
            "Error: from-extension\n    at lines.js:32:7\n    at test.js:1:7");
  EXPECT_EQ(seen[1], seen[0]);
  EXPECT_EQ(seen[2], seen[0]);
}

// A body stored two bytes a character (an external two-byte string), whose
// text is the same as a one-byte body's: a cache made from either is taken
// for the other, whatever the length's remainder of four characters.
struct TwoByteBody : String::ExternalStringResource {
  // Widens each char to one 16-bit unit, which keeps the characters the same for the ASCII texts
  // used here. The pointer that data() gives out stays good because text_ is never changed
  // afterwards.
  explicit TwoByteBody(const std::string& text) : text_(text.begin(), text.end()) {}
  const uint16_t* data() const override {
    return reinterpret_cast<const uint16_t*>(text_.data());
  }
  // Counts 16-bit characters, not bytes.
  size_t length() const override { return text_.size(); }
  std::u16string text_;
};

// The texts are 9, 10, 11, 12 and 11 characters long, so the remainders 1, 2, 3 and 0 all occur.
// For each one, the four pairings of stored widths for making and taking the cache are tried.
TEST_F(EngineTest, ACacheIsTakenWhateverWidthTheBodyIsStoredIn) {
  for (const char* text :
       {"return 7;", "return 70;", "return 700;", "return 7000;", "return 'x';"}) {
    SCOPED_TRACE(text);
    // Each call makes a new string, and the two-byte form gets a resource of its own, which the
    // external string then owns.
    auto body = [&](bool two_byte) {
      if (!two_byte) return Str(text);
      return String::NewExternalTwoByte(isolate(), new TwoByteBody(text)).ToLocalChecked();
    };
    for (bool made_two_byte : {false, true}) {
      ScriptOrigin origin(isolate(), Str("width.js"));
      ScriptCompiler::Source made(body(made_two_byte), origin);
      std::vector<uint8_t> cache = Take(ScriptCompiler::CreateCodeCacheForFunction(
          ScriptCompiler::CompileFunction(context(), &made).ToLocalChecked()));
      for (bool taken_two_byte : {false, true}) {
        ScriptCompiler::Source taken(body(taken_two_byte), origin, Owned(cache));
        Local<Function> fn = ScriptCompiler::CompileFunction(context(), &taken, 0, nullptr, 0,
                                                             nullptr,
                                                             ScriptCompiler::kConsumeCodeCache)
                                 .ToLocalChecked();
        EXPECT_FALSE(taken.GetCachedData()->rejected) << made_two_byte << taken_two_byte;
        ASSERT_TRUE(context()->Global()->Set(context(), Str("fn"), fn).FromJust());
        // The expected value comes from running the same text from source inside a wrapper
        // function, so no result has to be listed for each text.
        EXPECT_EQ(Utf8(Run("String(fn())").ToLocalChecked()), Utf8(Run(
            (std::string("(function () {") + text + "})()").c_str()).ToLocalChecked()));
      }
    }
    // A one-byte body of other text is still told apart.
    ScriptOrigin origin(isolate(), Str("width.js"));
    ScriptCompiler::Source made(body(true), origin);
    std::vector<uint8_t> cache = Take(ScriptCompiler::CreateCodeCacheForFunction(
        ScriptCompiler::CompileFunction(context(), &made).ToLocalChecked()));
    // For the first text, return 7;, this body has the same length, so the characters themselves
    // must be compared across the two widths.
    ScriptCompiler::Source other(Str("return 8;"), origin, Owned(cache));
    ASSERT_FALSE(ScriptCompiler::CompileFunction(context(), &other, 0, nullptr, 0, nullptr,
                                                 ScriptCompiler::kConsumeCodeCache)
                     .IsEmpty());
    EXPECT_TRUE(other.GetCachedData()->rejected);
  }
}

// A module's cache, made after the module ran and was collected over, is
// taken by a compile of the same text and name, and a module compiled from
// it makes the same cache again; other text is compiled from source.
TEST_F(EngineTest, ModuleCacheIsTakenAfterItsModuleRan) {
  const char* text = "export const six = 2 * 3;\nexport function twice(x) { return 2 * x; }";
  // Compiles, links and runs a module, and returns it with its rejected flag. Running it here
  // means any cache later made from the returned module is made after evaluation.
  auto compile = [&](const char* source_text, ScriptCompiler::CachedData* cache) {
    ScriptOrigin origin(isolate(), Str("six.mjs"), 0, 0, false, -1, Local<Value>(), false, false,
                        true);
    ScriptCompiler::Source source(Str(source_text), origin, cache);
    Local<Module> module = Module::Compile(isolate(), &source).ToLocalChecked();
    // The source and the cache it owns end with this lambda, so the flag is copied out now. The
    // null test comes first because without a cache there is no flag to read.
    const bool rejected = cache != nullptr && source.GetCachedData()->rejected;
    // The module texts import nothing, so this resolver has nothing to resolve and can return an
    // empty result.
    auto no_imports = [](Local<Context>, Local<String>, Local<Module>) {
      return MaybeLocal<Module>();
    };
    EXPECT_TRUE(module->InstantiateModule(context(), no_imports).FromJust());
    EXPECT_FALSE(module->Evaluate(context()).IsEmpty());
    return std::make_pair(module, rejected);
  };
  Local<Module> first = compile(text, nullptr).first;
  FullGC();
  std::vector<uint8_t> cache = Take(first->CreateCodeCache());

  auto [again, rejected] = compile(text, Owned(cache));
  EXPECT_FALSE(rejected);
  // Reading the export shows that the module built from the cache really ran: 2 * 3 gives 6.
  Local<Object> ns = again->GetModuleNamespace().As<Object>();
  EXPECT_EQ(ns->Get(context(), Str("six")).ToLocalChecked()->Int32Value(context()).FromJust(), 6);
  // Compares byte for byte, so making a cache must give the same output for a module that came
  // from source and one that came from a cache.
  EXPECT_EQ(Take(again->CreateCodeCache()), cache);

  // The helper still requires the compile and the run to succeed, so this covers the fallback to
  // source as well as the flag.
  EXPECT_TRUE(compile("export const six = 7;", Owned(cache)).second);
}

}  // namespace
