// Engine flags: the table's spellings are accepted and nothing else, and a
// flag reaches the isolates created after it was set. Every flag changed here
// is set back, since flags are process-wide.
#include <string>
#include <thread>

#include "engine/engine_test.h"
#include "engine/gc_testing.h"

using namespace engine;

namespace {

struct Outcome {
  std::string result;
  size_t heap_limit = 0;
  size_t first_nursery_bytes = 0;  // the nursery of the isolate as created
  gc_testing::CollectorSettings collector{};
};

// Runs `source` in a new isolate on a thread of its own.
Outcome RunInNewIsolate(const char* source, size_t max_heap = 0, size_t max_nursery = 0) {
  Outcome out;
  std::thread([&] {
    Isolate::CreateParams params;
    params.max_heap_size_bytes = max_heap;
    params.max_young_generation_size_bytes = max_nursery;
    Isolate* iso = Isolate::New(params);
    HeapSpaceStatistics nursery;
    if (iso->GetHeapSpaceStatistics(&nursery, 0)) out.first_nursery_bytes = nursery.space_size();
    {
      Isolate::Scope isolate_scope(iso);
      HandleScope scope(iso);
      Local<Context> context = Context::New(iso);
      context->Enter();
      Local<String> text = String::NewFromUtf8(iso, source).ToLocalChecked();
      Local<Value> value = Script::Compile(context, text).ToLocalChecked()->Run(context)
                               .ToLocalChecked();
      String::Utf8Value utf8(iso, value);
      out.result = *utf8;
      HeapStatistics stats;
      iso->GetHeapStatistics(&stats);
      out.heap_limit = stats.heap_size_limit();
      out.collector = gc_testing::GetCollectorSettings(iso);
      context->Exit();
    }
    iso->Dispose();
  }).join();
  return out;
}

TEST(FlagsTest, AcceptsTheTableSpellingsOnly) {
  const struct {
    const char* flag;
    bool accepted;
  } cases[] = {
      {"--wasm", true},
      {"--wasm=true", true},
      {"--wasm=yes", false},
      {"--compacting_gc", true},
      {"--async-stack-traces", true},
      {"--no-async-stack-traces", true},
      {"--max-heap-size=3000", true},
      {"--max_heap_size=3000", true},
      {"--max-heap-size", false},
      {"--max-heap-size=", false},
      {"--max-heap-size=0", false},
      {"--max-heap-size=4096", false},
      {"--max-heap-size=12ab", false},
      {"--no-max-heap-size", false},
      {"max-heap-size=64", false},
      {"-wasm", false},
      {"--unknown-flag", false},
      {"--no-unknown-flag", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Engine::SetFlag(c.flag), c.accepted) << c.flag;
  }
  std::string help = Engine::FlagHelp();
  EXPECT_NE(help.find("--max-heap-size=n"), std::string::npos);
  EXPECT_NE(help.find("--wasm "), std::string::npos);
}

TEST(FlagsTest, FlagsReachIsolatesCreatedAfterThem) {
  ASSERT_TRUE(Engine::SetFlag("--max-heap-size=3000"));
  EXPECT_EQ(RunInNewIsolate("1").heap_limit, size_t{3000} << 20);
  // Creation parameters win over the flag.
  EXPECT_EQ(RunInNewIsolate("1", size_t{256} << 20).heap_limit, size_t{256} << 20);
  ASSERT_TRUE(Engine::SetFlag("--max-heap-size=2048"));  // the default again

  // Several in one text, separated by any white space; one refused flag
  // leaves the others in effect.
  const char several[] = "\t--no-wasm  --no-such-flag\n";
  EXPECT_FALSE(Engine::SetFlagsFromString(several, sizeof(several) - 1));
  EXPECT_EQ(RunInNewIsolate("typeof WebAssembly").result, "undefined");
  EXPECT_TRUE(Engine::SetFlagsFromString("", 0));
  ASSERT_TRUE(Engine::SetFlagsFromString("--wasm --max-heap-size=2048", 27));
  EXPECT_EQ(RunInNewIsolate("typeof WebAssembly").result, "object");

  const char* depth = "let d = 0; function f() { d++; f(); } try { f(); } catch (e) {} d";
  int deep = std::stoi(RunInNewIsolate(depth).result);
  ASSERT_TRUE(Engine::SetFlag("--stack-size=64"));
  int shallow = std::stoi(RunInNewIsolate(depth).result);
  ASSERT_TRUE(Engine::SetFlag("--stack-size=1048576"));  // caps at the thread's stack
  EXPECT_LT(shallow * 4, deep);
  EXPECT_GT(std::stoi(RunInNewIsolate(depth).result), shallow * 4);
}

// The collector runs incrementally, per zone and in 5 ms slices unless a
// flag says otherwise, and the help text of each switch and size names the
// default that a new isolate really gets.
TEST(FlagsTest, CollectorDefaultsAreWhatTheHelpSays) {
  Outcome plain = RunInNewIsolate("1");
  gc_testing::CollectorSettings defaults = plain.collector;
  EXPECT_TRUE(defaults.incremental);
  EXPECT_TRUE(defaults.per_zone);
  EXPECT_TRUE(defaults.compacting);
  EXPECT_EQ(defaults.slice_ms, 5u);
  // The nursery does not shrink below 1 MiB, and that floor never passes a
  // smaller maximum. A new isolate's nursery starts at the floor, so a
  // start-up that allocates less than that never collects it.
  EXPECT_EQ(defaults.min_nursery_bytes, 1u << 20);
  EXPECT_GE(defaults.max_nursery_bytes, 1u << 20);
  EXPECT_EQ(plain.first_nursery_bytes, 1u << 20);
  Outcome small = RunInNewIsolate("1", 0, 512 * 1024);
  EXPECT_EQ(small.collector.max_nursery_bytes, 512u * 1024);
  EXPECT_EQ(small.collector.min_nursery_bytes, 512u * 1024);
  EXPECT_EQ(small.first_nursery_bytes, 512u * 1024);

  std::string help = Engine::FlagHelp();
  auto line_of = [&](const char* flag) {
    size_t at = help.find(std::string("  --") + flag + " ");
    return at == std::string::npos ? std::string() : help.substr(at, help.find('\n', at) - at);
  };
  const struct {
    const char* flag;
    std::string says;
  } sizes[] = {
      {"max-heap-size=n", std::to_string(plain.heap_limit >> 20) + " by default"},
      {"max-nursery-size=n", std::to_string(defaults.max_nursery_bytes >> 20) + " by default"},
      {"incremental-gc", "slices of about " + std::to_string(defaults.slice_ms) + " ms"},
  };
  for (const auto& size : sizes) {
    EXPECT_NE(line_of(size.flag).find(size.says), std::string::npos)
        << size.flag << " should say " << size.says;
  }
  const struct {
    const char* flag;
    bool gc_testing::CollectorSettings::*field;
  } switches[] = {
      {"incremental-gc", &gc_testing::CollectorSettings::incremental},
      {"compacting-gc", &gc_testing::CollectorSettings::compacting},
  };
  for (const auto& s : switches) {
    std::string line = line_of(s.flag);
    ASSERT_FALSE(line.empty()) << s.flag;
    EXPECT_EQ(line.find("on by default") != std::string::npos, defaults.*s.field) << line;
    ASSERT_TRUE(Engine::SetFlag((std::string("--no-") + s.flag).c_str()));
    EXPECT_FALSE(RunInNewIsolate("1").collector.*s.field) << s.flag;
    ASSERT_TRUE(Engine::SetFlag((std::string("--") + s.flag).c_str()));
    EXPECT_TRUE(RunInNewIsolate("1").collector.*s.field) << s.flag;
  }
}

}  // namespace
