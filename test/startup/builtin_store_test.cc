// The built-in script store: categories, texts added at run time (copied),
// ids in byte-wise order, and compilation through the code cache: the first
// compile misses and later ones hit, a record is used once and replaced, a
// rejected record compiles from source, a failed compile records nothing
// and leaves no record, and a record read in place from a file leaves this
// process's memory once decoded and serves the next compile all the same.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "builtin_test_util.h"
#include "core/death_test.h"
#include "core/env_test.h"

namespace fesk {
namespace {

// A prefix counts only with its slash: "internal/" alone is internal, while "internalize" and
// "vendor" are loadable. "internal/testing" is the exception to its prefix. "wasi" comes out as
// internal although it is not among the ids passed in, so the fixed ids are added whatever the
// input.
TEST(BuiltinCategories, PrefixesFixedIdsAndTheException) {
  const std::vector<std::string> ids = {
      "internal/util",   "internal/testing", "internal/", "bootstrap/loader",
      "per_context/setup", "vendor/parser",  "vendor",    "fs",
      "trace_events",    "internalize",
  };
  std::set<std::string> loadable, internal;
  ComputeBuiltinCategories(ids, &loadable, &internal);
  EXPECT_EQ(internal,
            (std::set<std::string>{"internal/util", "internal/", "bootstrap/loader",
                                   "per_context/setup", "vendor/parser", "wasi"}));
  EXPECT_EQ(loadable, (std::set<std::string>{"internal/testing", "vendor", "fs", "trace_events",
                                             "internalize"}));
}

class BuiltinStoreTest : public EnvTest {
 protected:
  // The strings are local handles, so the result is good only while the caller's handle scope is
  // open.
  std::vector<engine::Local<engine::String>> Params(std::vector<const char*> names) {
    std::vector<engine::Local<engine::String>> params;
    for (const char* name : names) params.push_back(Str(name));
    return params;
  }
  // Compiles `id` in a fresh context; the outcome as the store reports it.
  CacheOutcome CompileInNewContext(const std::string& id, std::vector<const char*> names) {
    // The scope frees the new context and the function when the helper returns; only the plain
    // enum value leaves it.
    engine::HandleScope scope(isolate());
    engine::Local<engine::Context> other = engine::Context::New(isolate());
    // The starting value is the same as the one for a miss, so kUsedCache is the only answer that
    // proves the store set it.
    CacheOutcome outcome = CacheOutcome::kNoCache;
    // EXPECT and not ASSERT, because an ASSERT macro cannot be used in a function that returns a
    // value.
    EXPECT_FALSE(GetBuiltinStore().CompileWithCodeCache(other, id, Params(names), &outcome)
                     .IsEmpty());
    return outcome;
  }
  std::string CallText(engine::Local<engine::Function> function, int argc,
                       engine::Local<engine::Value> argv[]) {
    engine::Local<engine::Value> result =
        function->Call(context(), engine::Undefined(isolate()), argc, argv).ToLocalChecked();
    engine::String::Utf8Value text(isolate(), result);
    return std::string(*text, text.length());
  }
};

TEST_F(BuiltinStoreTest, TextsAddedAtRunTimeAreCopied) {
  BuiltinSourceStore& store = GetBuiltinStore();
  std::string text = "return 'first ' + a;";
  AddLatin1Source("test/copied", text);
  text.assign(text.size(), 'x');  // the adder's memory changes (or goes)
  TextSpan other;
  other.oneByte = reinterpret_cast<const uint8_t*>("return 'second';");
  other.length = 16;
  // A second text for a known id is refused and the first one stays, which the call below confirms
  // with "first text".
  EXPECT_FALSE(store.AddSource("test/copied", other));
  engine::Local<engine::Function> function =
      CompileBuiltin(context(), "test/copied", Params({"a"}), nullptr).ToLocalChecked();
  engine::Local<engine::Value> argv[] = {Str("text")};
  EXPECT_EQ(CallText(function, 1, argv), "first text");

  std::u16string wide = u"return '\u20ac' + a;";
  TextSpan span;
  span.twoByte = reinterpret_cast<const uint16_t*>(wide.data());
  // The length counts 16-bit units and not bytes: this text has 15, the euro sign being one of
  // them, and the loaded string reports the same number.
  span.length = wide.size();
  ASSERT_TRUE(store.AddSource("test/wide", span));
  wide.assign(wide.size(), u'x');
  engine::Local<engine::String> loaded = store.LoadSource(isolate(), "test/wide");
  EXPECT_FALSE(loaded->IsOneByte());
  EXPECT_EQ(loaded->Length(), 15);
  function = CompileBuiltin(context(), "test/wide", Params({"a"}), nullptr).ToLocalChecked();
  EXPECT_EQ(CallText(function, 1, argv), "\xe2\x82\xac" "text");
}

TEST_F(BuiltinStoreTest, IdsAreInByteWiseOrderAndLateIdsInNoCategory) {
  BuiltinSourceStore& store = GetBuiltinStore();
  for (const char* id : {"test/order/ab", "test/order/a", "test/order/B"}) {
    AddLatin1Source(id, "return 1;");
  }
  std::vector<std::string> ordered;
  // The store is shared by the whole process and holds many other ids, so only those starting with
  // this test's prefix are compared.
  for (const std::string& id : store.GetIds()) {
    if (id.rfind("test/order/", 0) == 0) ordered.push_back(id);
  }
  // Upper case sorts before lower case ('B' is 0x42, 'a' is 0x61), and "a" comes before the longer
  // "ab".
  EXPECT_EQ(ordered, (std::vector<std::string>{"test/order/B", "test/order/a", "test/order/ab"}));

  // The categories are settled when first asked for. An id added afterwards exists and can be
  // loaded, but a sum of 0 below shows it in neither set.
  EXPECT_EQ(store.GetInternalIds().count("wasi"), 1u);  // computes them
  AddLatin1Source("test/late", "return 2;");
  EXPECT_EQ(store.GetLoadableIds().count("test/late") + store.GetInternalIds().count("test/late"),
            0u);
  EXPECT_TRUE(store.Exists("test/late"));
  SetGlobal("sources", store.GetSourceObject(context()));
  EXPECT_EQ(Text("sources['test/late']"), "return 2;");
  EXPECT_EQ(Number("Object.keys(sources).length"), store.GetIds().size());
}

TEST_F(BuiltinStoreTest, TheFirstCompileMissesAndLaterOnesHit) {
  AddLatin1Source("test/hits", "return a + 1;");
  // Passing env() makes the environment note how the compile was served. CompileInNewContext
  // passes no environment, so its hits leave both sets alone and the with-cache set fills only at
  // the next CompileBuiltin.
  engine::Local<engine::Function> function =
      CompileBuiltin(context(), "test/hits", Params({"a"}), env()).ToLocalChecked();
  EXPECT_EQ(env()->bindings().builtins_without_cache().count("test/hits"), 1u);
  EXPECT_EQ(env()->bindings().builtins_with_cache().count("test/hits"), 0u);
  EXPECT_EQ(CompileInNewContext("test/hits", {"a"}), CacheOutcome::kUsedCache);
  EXPECT_EQ(CompileInNewContext("test/hits", {"a"}), CacheOutcome::kUsedCache);
  CompileBuiltin(context(), "test/hits", Params({"a"}), env()).ToLocalChecked();
  EXPECT_EQ(env()->bindings().builtins_with_cache().count("test/hits"), 1u);  // in both sets now
  engine::Local<engine::Value> argv[] = {engine::Integer::New(isolate(), 41)};
  EXPECT_EQ(CallText(function, 1, argv), "42");

  // A record made for another parameter list is rejected, then replaced.
  EXPECT_EQ(CompileInNewContext("test/hits", {"a", "b"}), CacheOutcome::kNoCache);
  EXPECT_EQ(CompileInNewContext("test/hits", {"a", "b"}), CacheOutcome::kUsedCache);
}

TEST_F(BuiltinStoreTest, AnAcceptedRecordIsKeptAndARejectedOneFallsBackToSource) {
  BuiltinSourceStore& store = GetBuiltinStore();
  AddLatin1Source("test/installed", "return 'installed';");
  AddLatin1Source("test/garbage", "return 'garbage';");
  std::vector<CodeCacheEntry> built;
  std::string failed;
  // The builder makes its record for the standard parameters. The compiles below must pass the
  // same list, or the record would be rejected as in the test above.
  ASSERT_TRUE(BuildBuiltinCodeCache(context(), {"test/installed"}, &built, &failed));
  ASSERT_EQ(built.size(), 1u);
  EXPECT_EQ(built[0].id, "test/installed");

  InstallBuiltinCodeCache({});
  EXPECT_TRUE(store.code_cache_installed());
  // Installing replaces the records of the same ids.
  InstallBuiltinCodeCache({CodeCacheEntry{"test/installed", {1, 2, 3}},
                           CodeCacheEntry{"test/garbage", {1, 2, 3}}});
  // Only test/installed is named here, so it gets its real record back while test/garbage keeps
  // its three meaningless bytes for the end of the test.
  InstallBuiltinCodeCache({built[0]});
  std::vector<const char*> standard(std::begin(kStandardBuiltinParameters),
                                    std::end(kStandardBuiltinParameters));
  EXPECT_EQ(CompileInNewContext("test/installed", standard), CacheOutcome::kUsedCache);
  // The engine took the record, so it stays as it was for the next compile.
  EXPECT_EQ(store.CodeCacheBytes("test/installed"), built[0].bytes);
  EXPECT_EQ(CompileInNewContext("test/installed", standard), CacheOutcome::kUsedCache);
  EXPECT_EQ(store.CodeCacheBytes("test/installed"), built[0].bytes);

  // A rejected record: compiled from source, and a fresh record replaces it.
  EXPECT_EQ(CompileInNewContext("test/garbage", {}), CacheOutcome::kNoCache);
  EXPECT_TRUE(store.HasCodeCache("test/garbage"));
  EXPECT_EQ(CompileInNewContext("test/garbage", {}), CacheOutcome::kUsedCache);
}

// Whether the page holding `address` is mapped in this process.
bool PagePresent(const void* address) {
  int fd = open("/proc/self/pagemap", O_RDONLY);
  uint64_t entry = 0;
  // The pagemap file holds one 8-byte entry per virtual page, in address order. With 4096-byte
  // pages, address 0x5000 is in page 5 and its entry is at offset 40.
  off_t at = static_cast<off_t>(reinterpret_cast<uintptr_t>(address) / sysconf(_SC_PAGESIZE) * 8);
  bool read_all = fd >= 0 && pread(fd, &entry, sizeof(entry), at) == sizeof(entry);
  if (fd >= 0) close(fd);
  EXPECT_TRUE(read_all);
  // The top bit of an entry says that the page is in memory now. A page can be mapped and still
  // have it clear, until something reads it. If the read failed, entry is still 0 and the answer
  // is false.
  return (entry >> 63) != 0;
}

TEST_F(BuiltinStoreTest, ARecordReadInPlaceLeavesMemoryOnceDecodedAndServesAgain) {
  // A record of several pages, mapped from a file as the executable's own
  // records are.
  std::string text = "let total = 0;\n";
  // The text grows past 64 KiB with distinct functions so that the record spans several pages.
  // Each one is also called: f0(1) gives "1:0" and adds 3 to the total, so the script's result is
  // above zero.
  for (int i = 0; text.size() < 64 * 1024; ++i) {
    text += "function f" + std::to_string(i) + "(x) { return [x, '" + std::to_string(i) +
            "'].join(':'); }\ntotal += f" + std::to_string(i) + "(1).length;\n";
  }
  text += "return total;";
  AddLatin1Source("test/in_place", text);
  std::vector<CodeCacheEntry> built;
  std::string failed;
  ASSERT_TRUE(BuildBuiltinCodeCache(context(), {"test/in_place"}, &built, &failed));
  ASSERT_EQ(built.size(), 1u);
  const std::vector<uint8_t>& bytes = built[0].bytes;
  long page = sysconf(_SC_PAGESIZE);
  // With more than four pages, the second page lies wholly inside the record and shares no bytes
  // with anything before or after it.
  ASSERT_GT(bytes.size(), static_cast<size_t>(4 * page));

  char path[] = "/tmp/fesk-record-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // The name goes at once, so nothing is left in /tmp if a later check ends the test. The file
  // itself lasts as long as the descriptor or the mapping.
  unlink(path);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  // A read-only mapping of a file can give up its pages and get them back from the file on the
  // next read; heap memory would lose its contents. The mapping outlives the descriptor, which can
  // be closed right away.
  void* mapped = mmap(nullptr, bytes.size(), PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  ASSERT_NE(mapped, MAP_FAILED);
  const auto* record = static_cast<const uint8_t*>(mapped);
  const uint8_t* inner = record + page;  // a whole page inside the record
  // Besides comparing, this reads the whole record and so brings its pages in. Without it, a
  // missing page after the compile would prove nothing.
  EXPECT_EQ(memcmp(record, bytes.data(), bytes.size()), 0);  // maps every page
  EXPECT_TRUE(PagePresent(inner));

  BuiltinSourceStore& store = GetBuiltinStore();
  // The store is given the address and not a copy, so the mapping has to stay until the last
  // compile and the last read of the record below.
  store.InstallStaticCodeCache("test/in_place", record, bytes.size());
  std::vector<const char*> standard(std::begin(kStandardBuiltinParameters),
                                    std::end(kStandardBuiltinParameters));
  EXPECT_EQ(CompileInNewContext("test/in_place", standard), CacheOutcome::kUsedCache);
  // This check has to come before CodeCacheBytes, which reads the whole record and brings the page
  // back.
  EXPECT_FALSE(PagePresent(inner));
  // The file's bytes come back when read again: the next compile takes the
  // same record, and what it made runs.
  EXPECT_EQ(store.CodeCacheBytes("test/in_place"), bytes);
  engine::Local<engine::Function> function =
      CompileBuiltin(context(), "test/in_place", Params(standard), env()).ToLocalChecked();
  EXPECT_EQ(env()->bindings().builtins_with_cache().count("test/in_place"), 1u);
  EXPECT_GT(std::stoi(CallText(function, 0, nullptr)), 0);
  munmap(mapped, bytes.size());
}

TEST_F(BuiltinStoreTest, AFailedCompileRecordsNothingAndLeavesNoRecord) {
  BuiltinSourceStore& store = GetBuiltinStore();
  AddLatin1Source("test/broken", "return (;");
  // With a bad record in place, the compile goes through both steps: the record is taken and
  // rejected, and then the source itself fails to parse.
  InstallBuiltinCodeCache({CodeCacheEntry{"test/broken", {1, 2, 3}}});
  // The catcher holds the SyntaxError for the rest of the test, so that it does not stay pending
  // in the engine during the later calls.
  engine::TryCatch try_catch(isolate());
  EXPECT_TRUE(CompileBuiltin(context(), "test/broken", Params({}), env()).IsEmpty());
  EXPECT_TRUE(try_catch.HasCaught());
  EXPECT_FALSE(store.HasCodeCache("test/broken"));  // taken, not replaced
  EXPECT_EQ(env()->bindings().builtins_with_cache().count("test/broken"), 0u);
  EXPECT_EQ(env()->bindings().builtins_without_cache().count("test/broken"), 0u);
  std::vector<CodeCacheEntry> built;
  std::string failed;
  EXPECT_FALSE(BuildBuiltinCodeCache(context(), {"test/broken"}, &built, &failed));
  // The builder reports the id it stopped at, so its caller can name the script.
  EXPECT_EQ(failed, "test/broken");
}

TEST_F(BuiltinStoreTest, CodeTheEngineCannotEncodeSimplyHasNoRecord) {
  AddLatin1Source("test/asm",
                  "function M() { 'use asm'; function f() { return 7; } return { f: f }; }\n"
                  "return M().f();");
  engine::Local<engine::Function> function =
      CompileBuiltin(context(), "test/asm", Params({}), env()).ToLocalChecked();
  EXPECT_EQ(CallText(function, 0, nullptr), "7");
  // For an ordinary script this second compile would be a hit. Here the first one left no record,
  // yet the function it made works, so a missing record costs only time.
  EXPECT_EQ(CompileInNewContext("test/asm", {}), CacheOutcome::kNoCache);
}

TEST_F(BuiltinStoreTest, ScriptSetsKeepTheOrder) {
  // The C++ set sorts by bytes, giving a, b and then é, whose first byte 0xc3 is above all ASCII.
  // A script Set iterates in insertion order, so it shows the same sequence.
  engine::Local<engine::Set> set =
      StringSetToScriptSet(context(), {"b", "a", "\xc3\xa9"}).ToLocalChecked();
  SetGlobal("set", set);
  EXPECT_EQ(Text("[...set].join()"), "a,b,\xc3\xa9");
}

// Environments on several threads add and read at once.
TEST(BuiltinStoreThreads, AddingAndReadingAtOnceLosesNothing) {
  BuiltinSourceStore& store = GetBuiltinStore();
  constexpr int kThreads = 6;
  constexpr int kIds = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&store, t] {
      for (int i = 0; i < kIds; ++i) {
        std::string id = "test/threads/" + std::to_string(t) + "/" + std::to_string(i);
        std::string text = "return " + std::to_string(i) + ";";
        // The span points into `text`, which is gone at the end of each round, so this relies on
        // AddSource copying.
        TextSpan span;
        span.oneByte = reinterpret_cast<const uint8_t*>(text.data());
        span.length = text.size();
        // The thread number is part of the id, so no two threads add the same one and each call
        // must succeed.
        EXPECT_TRUE(store.AddSource(id, span));
        EXPECT_TRUE(store.Exists(id));
        // Each thread reads the full lists four times, at 0, 50, 100 and 150, while the others are
        // still adding.
        if (i % 50 == 0) {
          store.GetIds();
          store.GetLoadableIds();
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  size_t found = 0;
  for (const std::string& id : store.GetIds()) found += id.rfind("test/threads/", 0) == 0;
  // Six threads with 200 ids each make 1200. Counting by prefix leaves out whatever other tests
  // and the program itself put in the store.
  EXPECT_EQ(found, static_cast<size_t>(kThreads * kIds));
  // Every id is in at most one category.
  for (const std::string& id : store.GetIds()) {
    // The sum may be 0, since ids added after the categories were settled belong to neither.
    EXPECT_LE(store.GetLoadableIds().count(id) + store.GetInternalIds().count(id), 1u) << id;
  }
}

class BuiltinStoreDeathTest : public BuiltinStoreTest {
 protected:
  // The style is chosen before the environment is built and applies once EXPECT_EXIT starts its
  // child.
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    BuiltinStoreTest::SetUp();
  }
};

TEST_F(BuiltinStoreDeathTest, AnUnknownIdEndsTheProcess) {
  // The abort comes from the store's own lookup, so C++ callers get it as well as scripts; an
  // empty result is kept for scripts that exist but fail to compile.
  EXPECT_EXIT((void)CompileBuiltin(context(), "test/missing", Params({}), env()),
              ExitedWithAbortStatus(), "No such built-in script: test/missing");
}

}  // namespace
}  // namespace fesk
