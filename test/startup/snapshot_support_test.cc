// The code cache embedded at build time: the list this build carries has a
// record for every built-in of the table, each accepted by the engine, those
// of the start-up first, and the generator writes records and ids faithfully
// into its source file.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/env_test.h"
#include "startup/builtin_table.h"
#include "startup/snapshot_support.h"

namespace fesk {
namespace {

class EmbeddedCodeCacheTest : public EnvTest {};

TEST_F(EmbeddedCodeCacheTest, EveryBuiltinHasAnAcceptedRecord) {
  std::vector<CodeCacheEntry> entries = EmbeddedCodeCache();
  size_t count;
  const BuiltinSourceEntry* table = BuiltinSourceTable(&count);
  std::set<std::string> ids;
  for (const CodeCacheEntry& entry : entries) ids.insert(entry.id);
  for (size_t i = 0; i < count; ++i) EXPECT_EQ(ids.count(table[i].id), 1u) << table[i].id;
  EXPECT_EQ(ids.size(), entries.size());

  InstallEmbeddedCodeCache();
  EXPECT_TRUE(GetBuiltinStore().code_cache_installed());
  for (const CodeCacheEntry& entry : entries) {
    CacheOutcome outcome;
    EXPECT_FALSE(GetBuiltinStore()
                     .CompileWithCallerParameters(context(), entry.id, &outcome)
                     .IsEmpty());
    EXPECT_EQ(outcome, CacheOutcome::kUsedCache) << entry.id;
  }
}

TEST_F(EmbeddedCodeCacheTest, StartupRecordsComeFirst) {
  // The generator learns from a real start-up which records every start
  // reads; without that list the order would be the ids' own, where
  // "assert" leads and "per_context/intrinsics" comes late.
  std::vector<std::string> ids;
  for (const CodeCacheEntry& entry : EmbeddedCodeCache()) ids.push_back(entry.id);
  auto position = [&](const char* id) {
    return std::find(ids.begin(), ids.end(), id) - ids.begin();
  };
  const char* const kReadAtStart[] = {"per_context/intrinsics", "bootstrap/loader",
                                      "internal/main/run_main_module"};
  const char* const kNotReadAtStart[] = {"assert", "tls", "zlib"};
  // Start-up's own records lie in the order a start reads them, which lets
  // the store release each one's pages once it is read.
  EXPECT_LT(position("per_context/intrinsics"), position("bootstrap/loader"));
  EXPECT_LT(position("bootstrap/loader"), position("internal/main/run_main_module"));
  for (const char* early : kReadAtStart) {
    for (const char* late : kNotReadAtStart) {
      EXPECT_LT(position(early), position(late)) << early << " after " << late;
    }
  }
}

TEST(EmbeddedCodeCacheSource, LaysTheRecordsOutInOrderOnEightByteBoundaries) {
  // Nine bytes of self-hosted code take 16, so the records start at 16 and
  // 24; ids are escaped for a C++ literal.
  std::string text = EmbeddedCodeCacheSource(
      {CodeCacheEntry{"a\"b\\c?", {1, 2, 255}}, CodeCacheEntry{"lib/x", {7}}},
      std::vector<uint8_t>(9, 9));
  const char* const kExpected[] = {
      "alignas(8) const uint8_t kRecords[] = {",
      "\n    9, 9, 9, 9, 9, 9, 9, 9, 9, 0, 0, 0, 0, 0, 0, 0,",
      "\n    1, 2, 255, 0, 0, 0, 0, 0,",
      "{\"a\\\"b\\\\c\\077\", kRecords + 16, 3},",
      "{\"lib/x\", kRecords + 24, 1},",
      "RegisterEmbeddedCodeCache(kEntries, 2)",
      "RegisterEmbeddedSelfHostedCache(kRecords, 9)",
  };
  size_t at = 0;
  for (const char* expected : kExpected) {
    size_t found = text.find(expected, at);
    ASSERT_NE(found, std::string::npos) << expected << "\nin\n" << text;
    at = found;
  }
  std::string empty = EmbeddedCodeCacheSource({});
  EXPECT_NE(empty.find("RegisterEmbeddedCodeCache(nullptr, 0)"), std::string::npos);
  EXPECT_EQ(empty.find("kRecords"), std::string::npos);
}

}  // namespace
}  // namespace fesk
