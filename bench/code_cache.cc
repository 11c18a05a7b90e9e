// Compile time of a large generated script (about 400 KB) from source and
// from its code cache, in one run. The median of several compiles is
// reported; every compile's result is run once first to check it works.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"

#include "engine/engine.h"

using namespace engine;

namespace {

using fesk_bench::Median;
using fesk_bench::Millis;

// The size is tested only before a function is added, so the text ends past the target by up to
// one function plus the closing lines. The counter goes into each function's name, multiplier and
// string, so no two functions are alike.
std::string GenerateScript(size_t target_bytes) {
  std::string text;
  int n = 0;
  while (text.size() < target_bytes) {
    std::string i = std::to_string(n++);
    text += "function f" + i + "(a, b) {\n  var x = a + b * " + i +
            ";\n  if (x > 10) { return [x, 'text " + i + "', { key: x }]; }\n"
            "  for (var j = 0; j < 3; j++) x += j;\n  return x - 1;\n}\n";
  }
  // The tail calls only f0, and the bare "total;" makes the sum the script's result, which the
  // caller checks is a number. With b = 1 and a multiplier of 0, x starts as k: k = 0 returns
  // 0+0+1+2-1 = 2, while k = 97 returns an array, which "| 0" turns into 0.
  text += "var total = 0;\nfor (var k = 0; k < " + std::to_string(n) +
          "; k += 97) total += f0(k, 1) | 0;\ntotal;\n";
  return text;
}

}  // namespace

int main() {
  if (!Engine::Initialize()) return 1;
  Isolate* isolate = Isolate::New(Isolate::CreateParams());
  {
    // The scopes sit in a block of their own so that they, and the handles in them, are gone
    // before the isolate is disposed of.
    Isolate::Scope isolate_scope(isolate);
    HandleScope scope(isolate);
    Local<Context> context = Context::New(isolate);
    Context::Scope context_scope(context);

    std::string text = GenerateScript(400 * 1024);
    Local<String> source_text =
        String::NewFromUtf8(isolate, text.data(), NewStringType::kNormal,
                            static_cast<int>(text.size()))
            .ToLocalChecked();
    Local<String> name = String::NewFromUtf8(isolate, "generated.js").ToLocalChecked();
    ScriptOrigin origin(isolate, name);

    // Only the compile call is inside the clock; binding and running come after it, so a lazy
    // figure leaves out the compiling of f0 on its first call.
    auto compile = [&](ScriptCompiler::CompileOptions options,
                       ScriptCompiler::CachedData* cache, bool* rejected) {
      HandleScope inner(isolate);
      ScriptCompiler::Source source(source_text, origin, cache);
      auto start = std::chrono::steady_clock::now();
      Local<UnboundScript> unbound =
          ScriptCompiler::CompileUnboundScript(isolate, &source, options).ToLocalChecked();
      double ms = Millis(std::chrono::steady_clock::now() - start);
      // Written only when a cache was passed; compiles from source leave the flag as it was.
      if (cache != nullptr) *rejected = source.GetCachedData()->rejected;
      Local<Value> result =
          unbound->BindToCurrentContext()->Run(context).ToLocalChecked();
      if (!result->IsNumber()) {
        fprintf(stderr, "the script did not run right\n");
        exit(1);
      }
      return ms;
    };

    constexpr int kRounds = 15;
    std::vector<double> lazy, eager;
    bool rejected = false;
    // The two kinds take turns, so a slow spell of the machine falls on both.
    for (int i = 0; i < kRounds; ++i) {
      lazy.push_back(compile(ScriptCompiler::kNoCompileOptions, nullptr, &rejected));
      eager.push_back(compile(ScriptCompiler::kEagerCompile, nullptr, &rejected));
    }
    printf("script: %zu bytes\n", text.size());
    printf("compile from source, lazy:   %7.2f ms\n", Median(lazy));
    printf("compile from source, eager:  %7.2f ms\n", Median(eager));

    // A cache made after a lazy compile holds only the top level's code; one
    // made after an eager compile holds every function's.
    for (auto made_with : {ScriptCompiler::kNoCompileOptions, ScriptCompiler::kEagerCompile}) {
      std::vector<uint8_t> bytes;
      {
        HandleScope inner(isolate);
        ScriptCompiler::Source source(source_text, origin);
        Local<UnboundScript> unbound =
            ScriptCompiler::CompileUnboundScript(isolate, &source, made_with).ToLocalChecked();
        ScriptCompiler::CachedData* made = ScriptCompiler::CreateCodeCache(unbound);
        // The bytes are copied out because the cache object is deleted next, while every round
        // below reads them.
        bytes.assign(made->data, made->data + made->length);
        delete made;
      }
      std::vector<double> cached;
      for (int i = 0; i < kRounds; ++i) {
        // Each round needs a new object, since compile hands it to a Source that lasts for that
        // one call.
        auto* cache =
            new ScriptCompiler::CachedData(bytes.data(), static_cast<int>(bytes.size()));
        cached.push_back(compile(ScriptCompiler::kConsumeCodeCache, cache, &rejected));
        // After a rejection the time would not be that of loading a cache, so the run stops.
        if (rejected) {
          fprintf(stderr, "the cache was rejected\n");
          return 1;
        }
      }
      const char* kind = made_with == ScriptCompiler::kEagerCompile ? "eager" : "lazy";
      // Each cache is set against the source compile of its own kind: 2 ms against 8 ms prints
      // 25.0%.
      double base = made_with == ScriptCompiler::kEagerCompile ? Median(eager) : Median(lazy);
      printf("compile from %-5s cache:     %7.2f ms  (%4.1f%% of the %s compile; cache %zu bytes)\n",
             kind, Median(cached), 100 * Median(cached) / base, kind, bytes.size());
    }
  }
  isolate->Dispose();
  Engine::Shutdown();
  return 0;
}
