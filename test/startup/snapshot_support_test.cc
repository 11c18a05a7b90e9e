// The code cache embedded at build time: the list this build carries has a
// record for every built-in of the table, each accepted by the engine, and
// the generator writes records and ids faithfully into its source file.
#include <gtest/gtest.h>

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

TEST(EmbeddedCodeCacheSource, HoldsTheBytesAndEscapedIds) {
  std::string text = EmbeddedCodeCacheSource({CodeCacheEntry{"a\"b\\c?", {1, 2, 255}},
                                              CodeCacheEntry{"lib/x", {7}}});
  EXPECT_NE(text.find("alignas(8) const uint8_t kCache0[] = {\n    1, 2, 255,\n};"),
            std::string::npos);
  EXPECT_NE(text.find("{\"a\\\"b\\\\c\\077\", kCache0, sizeof(kCache0)},"), std::string::npos);
  EXPECT_NE(text.find("RegisterEmbeddedCodeCache(kEntries, 2)"), std::string::npos);
  EXPECT_NE(EmbeddedCodeCacheSource({}).find("RegisterEmbeddedCodeCache(nullptr, 0)"),
            std::string::npos);
}

}  // namespace
}  // namespace fesk
