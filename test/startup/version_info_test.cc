// The version record: texts taken apart from the libraries' own forms.
#include <gtest/gtest.h>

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
  // The Unicode data versions are filled by per-process set-up.
  VersionInfo copy = info;
  copy.SetUnicodeVersions();
  EXPECT_FALSE(copy.Get("tz").empty());
  EXPECT_FALSE(copy.Get("cldr").empty());
}

}  // namespace
}  // namespace fesk
