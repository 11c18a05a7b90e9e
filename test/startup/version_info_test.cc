// The version record: texts taken apart from the libraries' own forms, and
// where the Unicode data versions come from.
#include <gtest/gtest.h>

#include "platform/loaded_library.h"
#include "process/version_info.h"

namespace fesk {
namespace {

TEST(VersionInfo, LibraryVersionsAreNumbersOnly) {
  EXPECT_EQ(VersionFromBanner("OpenSSL 3.0.19 27 Jan 2026"), "3.0.19");
  EXPECT_EQ(VersionFromBanner("OpenSSL 3.2.0"), "3.2.0");
  EXPECT_EQ(VersionFromBanner("OpenSSL"), "");
  EXPECT_EQ(UnpackBrotliVersion((1u << 24) | (0u << 12) | 9u), "1.0.9");
  EXPECT_EQ(UnpackBrotliVersion((1u << 24) | (10u << 12) | 100u), "1.10.100");

  const VersionInfo& info = ProcessVersionInfo();
  EXPECT_EQ(info.Get("fesk"), RuntimeVersionText().substr(1));
  EXPECT_EQ(info.Get("no such library"), "");
  // The add-on interfaces under fesk's own keys.
  EXPECT_EQ(info.Get("fesk_addons"), "8");
  EXPECT_EQ(info.Get("modules"), "108");
}

// The versions read at build time stand in for the library's only when they
// were read from the loaded data library and nothing points the library at
// other data; otherwise the library is asked.
TEST(VersionInfo, BuiltUnicodeVersionsServeOnlyTheSameDataLibrary) {
  std::string tz, cldr;
  ASSERT_TRUE(ReadUnicodeDataVersions(&tz, &cldr));
  EXPECT_FALSE(tz.empty());
  EXPECT_FALSE(cldr.empty());
  const std::string id = platform::LoadedLibraryBuildId(kUnicodeDataLibrary);
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  EXPECT_EQ(platform::LoadedLibraryBuildId("libno-such-library"), "");

  const BuiltUnicodeVersions same = {id.c_str(), "built-tz", "built-cldr"};
  const BuiltUnicodeVersions other = {"0123456789abcdef", "built-tz", "built-cldr"};
  const struct {
    const BuiltUnicodeVersions* built;
    bool redirected;
    bool from_build;
  } cases[] = {
      {&same, false, true},
      {&same, true, false},
      {&other, false, false},
      {nullptr, false, false},
  };
  for (const auto& c : cases) {
    VersionInfo info = ProcessVersionInfo();
    info.SetUnicodeVersions(c.built, c.redirected);
    EXPECT_EQ(info.Get("tz"), c.from_build ? "built-tz" : tz) << (c.built ? c.built->data_build_id : "none");
    EXPECT_EQ(info.Get("cldr"), c.from_build ? "built-cldr" : cldr) << c.redirected;
  }
}

}  // namespace
}  // namespace fesk
