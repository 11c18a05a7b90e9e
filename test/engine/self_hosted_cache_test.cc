// The engine's self-hosted code cache: a cache made for another engine
// library, or not a cache at all, is refused and isolates set the code up
// from source; an encoded cache is accepted and used in place. Each test
// runs in its own process, so the first isolate here is the process's first.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine.h"

namespace {

// Self-hosted code at work: sorting, iteration and string helpers.
std::string RunSelfHostedCode() {
  engine::Isolate* isolate = engine::Isolate::New(engine::Isolate::CreateParams());
  if (isolate == nullptr) return "no isolate";
  std::string out;
  {
    engine::Isolate::Scope isolate_scope(isolate);
    engine::HandleScope scope(isolate);
    engine::Local<engine::Context> context = engine::Context::New(isolate);
    engine::Context::Scope context_scope(context);
    const char* text = "[[3, 1, 2].sort().join(), Array.from('ab').join(), 'a-b'.split('-').length,"
                       " [...new Set([1, 1, 2])].length].join(' ')";
    engine::Local<engine::String> source =
        engine::String::NewFromUtf8(isolate, text).ToLocalChecked();
    engine::Local<engine::Value> result;
    engine::Local<engine::Script> script;
    if (engine::Script::Compile(context, source).ToLocal(&script) &&
        script->Run(context).ToLocal(&result)) {
      engine::String::Utf8Value utf8(isolate, result);
      out = *utf8;
    }
  }
  isolate->Dispose();
  return out;
}

constexpr char kExpected[] = "1,2,3 a,b 2 2";

// A cache handed to the engine stays until the process ends, as the engine
// requires: kept here, where the leak checker sees it still reachable.
std::vector<uint8_t>* Keep(std::vector<uint8_t> bytes) {
  static auto* kept = new std::deque<std::vector<uint8_t>>();
  return &kept->emplace_back(std::move(bytes));
}

// A frame as the layer writes it, around `payload`.
std::vector<uint8_t>* Frame(const std::string& magic, const std::string& id,
                            const std::vector<uint8_t>& payload) {
  std::vector<uint8_t>* bytes = Keep({magic.begin(), magic.end()});
  uint32_t n = static_cast<uint32_t>(id.size());
  for (int i = 0; i < 4; ++i) bytes->push_back(static_cast<uint8_t>(n >> (8 * i)));
  bytes->insert(bytes->end(), id.begin(), id.end());
  while (bytes->size() % 8 != 0) bytes->push_back(0);
  bytes->insert(bytes->end(), payload.begin(), payload.end());
  return bytes;
}

TEST(SelfHostedCache, ACacheForAnotherLibraryIsRefusedAndIsolatesStillStart) {
  std::vector<uint8_t> garbage(4096, 0x5a);
  const std::vector<uint8_t>* refused[] = {
      Frame("FKSH", "fesk1-mozjs102-0000000000000000000000000000000000000000", garbage),
      Frame("FKSX", "whatever", garbage),
      Frame("FKSH", "", {}),
      Keep({'F', 'K', 'S', 'H', 200, 0}),
  };
  for (const std::vector<uint8_t>* cache : refused) {
    EXPECT_FALSE(engine::Engine::UseSelfHostedCache(cache->data(), cache->size()));
  }
  EXPECT_FALSE(engine::Engine::UseSelfHostedCache(nullptr, 0));
  EXPECT_EQ(RunSelfHostedCode(), kExpected);
}

TEST(SelfHostedCache, TheFirstIsolatesEncodingIsAcceptedInPlace) {
  const uint8_t* data;
  size_t length;
  engine::Engine::GetSelfHostedCache(&data, &length);
  EXPECT_EQ(length, 0u);  // nothing encoded before the first isolate
  EXPECT_EQ(RunSelfHostedCode(), kExpected);
  engine::Engine::GetSelfHostedCache(&data, &length);
  ASSERT_GT(length, 8u);

  std::vector<uint8_t>* copy = Keep({data, data + length});
  std::vector<uint8_t>* other_library = Keep(*copy);
  (*other_library)[8] ^= 1;  // the first byte of the build id
  EXPECT_FALSE(engine::Engine::UseSelfHostedCache(other_library->data(), other_library->size()));
  EXPECT_TRUE(engine::Engine::UseSelfHostedCache(copy->data(), copy->size()));
  EXPECT_EQ(RunSelfHostedCode(), kExpected);
}

}  // namespace
