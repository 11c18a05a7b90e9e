// Confinement: every path a guest names stays inside the directory it is
// relative to. Each test runs twice, once with the kernel's beneath-lookup
// and once with the library's own component walk, and both must answer
// alike. The tree under the preopened root:
//
//   f            a file            link_out -> ../outside
//   d/g          a file            link_abs -> <outside, absolute>
//   d/up  -> ../f                  chain    -> link_out
//   d/out -> ../../outside/secret  link_in  -> d
//   d/via -> ../link_out/secret    loop     -> loop
#include <sys/stat.h>

#include "wasi/wasi_test_support.h"

namespace wasi_test {
namespace {

class ConfinementTest : public WasiTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    WasiTest::SetUp();
    WriteFile(root_ + "/f", "in f");
    ASSERT_EQ(mkdir((root_ + "/d").c_str(), 0755), 0);
    WriteFile(root_ + "/d/g", "in g");
    const char* links[][2] = {
        {"../outside", "link_out"}, {"link_out", "chain"},   {"d", "link_in"},
        {"loop", "loop"},           {"../f", "d/up"},        {"../../outside/secret", "d/out"},
        {"../link_out/secret", "d/via"},
    };
    for (auto& link : links) {
      ASSERT_EQ(symlink(link[0], (root_ + "/" + link[1]).c_str()), 0) << link[1];
    }
    ASSERT_EQ(symlink(outside_.c_str(), (root_ + "/link_abs").c_str()), 0);
    ASSERT_EQ(Init(), FWASI_ESUCCESS);
    w_.walk_paths = GetParam();
  }

  // The inode a lookup found (path_filestat_get), or the error negated.
  int64_t Lookup(const std::string& path, bool follow) {
    fwasi_filestat stat;
    fwasi_errno error =
        fwasi_path_filestat_get(&w_, kRoot, follow ? FWASI_LOOKUP_SYMLINK_FOLLOW : 0, path.data(),
                                static_cast<uint32_t>(path.size()), &stat);
    return error == FWASI_ESUCCESS ? static_cast<int64_t>(stat.ino) : -static_cast<int64_t>(error);
  }

  int64_t HostInode(const std::string& relative) {
    struct stat st;
    EXPECT_EQ(lstat((root_ + "/" + relative).c_str(), &st), 0) << relative;
    return static_cast<int64_t>(st.st_ino);
  }
};

TEST_P(ConfinementTest, LookupsStayInsideTheirDirectory) {
  struct Case {
    std::string path;
    bool follow;
    const char* found;  // the host file under root, or null
    fwasi_errno error;
  };
  const Case cases[] = {
      // ".." that stays inside, and "." and ".." as the last component.
      {"f", true, "f", 0},
      {"d/../f", true, "f", 0},
      {"./d/./g", true, "d/g", 0},
      {".", true, ".", 0},
      {"d/..", true, ".", 0},
      {"d/", true, "d", 0},
      // ".." that leaves, even when it comes back in.
      {"..", true, nullptr, FWASI_ENOTCAPABLE},
      {"../outside/secret", true, nullptr, FWASI_ENOTCAPABLE},
      {"d/../../outside/secret", true, nullptr, FWASI_ENOTCAPABLE},
      {"d/../../root/f", true, nullptr, FWASI_ENOTCAPABLE},
      // Absolute paths.
      {"/etc/passwd", true, nullptr, FWASI_ENOTCAPABLE},
      {root_ + "/f", true, nullptr, FWASI_ENOTCAPABLE},
      // Links out: direct, through a chain, as a middle component, absolute,
      // from a subdirectory, and through a link that itself leads out.
      {"link_out", true, nullptr, FWASI_ENOTCAPABLE},
      {"chain", true, nullptr, FWASI_ENOTCAPABLE},
      {"link_out/secret", false, nullptr, FWASI_ENOTCAPABLE},
      {"chain/secret", false, nullptr, FWASI_ENOTCAPABLE},
      {"link_abs", true, nullptr, FWASI_ENOTCAPABLE},
      {"link_abs/secret", false, nullptr, FWASI_ENOTCAPABLE},
      {"d/out", true, nullptr, FWASI_ENOTCAPABLE},
      {"d/via", true, nullptr, FWASI_ENOTCAPABLE},
      // The link itself, not followed, is inside.
      {"link_out", false, "link_out", 0},
      {"d/out", false, "d/out", 0},
      // Links that stay inside.
      {"link_in", true, "d", 0},
      {"link_in/g", false, "d/g", 0},
      {"d/up", true, "f", 0},
      {"link_in/up", true, "f", 0},
      // Ordinary failures.
      {"loop", true, nullptr, FWASI_ELOOP},
      {"missing/x", true, nullptr, FWASI_ENOENT},
      {"f/x", true, nullptr, FWASI_ENOTDIR},
      {"f/", true, nullptr, FWASI_ENOTDIR},
      {"", true, nullptr, FWASI_ENOENT},
      {std::string("f\0g", 3), true, nullptr, FWASI_EINVAL},
  };
  for (const Case& c : cases) {
    int64_t expected = c.found != nullptr ? HostInode(c.found) : -static_cast<int64_t>(c.error);
    EXPECT_EQ(Lookup(c.path, c.follow), expected) << '"' << c.path << "\" follow " << c.follow;
  }
}

TEST_P(ConfinementTest, NothingIsMadeChangedOrOpenedOutside) {
  const std::string up = "../made", via = "link_out/made", secret = "link_out/secret", f = "f",
                    moved = "link_out/f", hard = "hard";
  const struct {
    const char* what;
    fwasi_errno error;
  } results[] = {
      {"mkdir ../made", fwasi_path_create_directory(&w_, kRoot, TEXT(up))},
      {"mkdir link_out/made", fwasi_path_create_directory(&w_, kRoot, TEXT(via))},
      {"unlink link_out/secret", fwasi_path_unlink_file(&w_, kRoot, TEXT(secret))},
      {"rename f link_out/f", fwasi_path_rename(&w_, kRoot, TEXT(f), kRoot, TEXT(moved))},
      {"link link_out/secret", fwasi_path_link(&w_, kRoot, 0, TEXT(secret), kRoot, TEXT(hard))},
      {"link, following", fwasi_path_link(&w_, kRoot, FWASI_LOOKUP_SYMLINK_FOLLOW, TEXT(secret),
                                          kRoot, TEXT(hard))},
  };
  for (const auto& result : results) EXPECT_EQ(result.error, FWASI_ENOTCAPABLE) << result.what;
  EXPECT_EQ(Open("link_out/new", FWASI_RIGHT_FD_WRITE, FWASI_O_CREAT), -FWASI_ENOTCAPABLE);
  // A dangling link whose target would be created outside.
  ASSERT_EQ(symlink("../outside/new", (root_ + "/dangling").c_str()), 0);
  EXPECT_EQ(Open("dangling", FWASI_RIGHT_FD_WRITE, FWASI_O_CREAT), -FWASI_ENOTCAPABLE);
  EXPECT_EQ(Open("link_out/secret"), -FWASI_ENOTCAPABLE);

  EXPECT_FALSE(Exists(scratch_ + "/made"));
  EXPECT_FALSE(Exists(outside_ + "/made"));
  EXPECT_FALSE(Exists(outside_ + "/new"));
  EXPECT_FALSE(Exists(outside_ + "/f"));
  EXPECT_TRUE(Exists(outside_ + "/secret"));
  EXPECT_TRUE(Exists(root_ + "/f"));
  EXPECT_FALSE(Exists(root_ + "/hard"));
}

TEST_P(ConfinementTest, AGuestMadeLinkOutIsRefusedWhenFollowed) {
  // Making the link is allowed (its text is just stored); following it is not.
  const std::string target = "../outside/secret", name = "mine";
  ASSERT_EQ(fwasi_path_symlink(&w_, TEXT(target), kRoot, TEXT(name)), FWASI_ESUCCESS);
  EXPECT_EQ(Open("mine"), -FWASI_ENOTCAPABLE);
  EXPECT_EQ(Open("mine", FWASI_RIGHT_FD_READ, 0, 0), -FWASI_ELOOP);  // not followed: a link
  char buf[64];
  uint32_t used = 0;
  ASSERT_EQ(fwasi_path_readlink(&w_, kRoot, TEXT(name), buf, sizeof buf, &used),
            FWASI_ESUCCESS);
  EXPECT_EQ(std::string(buf, used), target);
  // Removing the link removes the link, not what it names.
  ASSERT_EQ(fwasi_path_unlink_file(&w_, kRoot, TEXT(name)), FWASI_ESUCCESS);
  EXPECT_TRUE(Exists(outside_ + "/secret"));
}

TEST_P(ConfinementTest, ADirectorySwappedForALinkBetweenCallsIsNotFollowedOut) {
  ASSERT_EQ(mkdir((root_ + "/sw").c_str(), 0755), 0);
  WriteFile(root_ + "/sw/x", "before");
  int64_t file = Open("sw/x");
  ASSERT_GE(file, 0);
  uint32_t dir = 0;
  const std::string sw = "sw";
  ASSERT_EQ(fwasi_path_open(&w_, kRoot, 0, TEXT(sw), FWASI_O_DIRECTORY, FWASI_RIGHT_PATH_OPEN,
                            FWASI_RIGHT_FD_READ, 0, &dir),
            FWASI_ESUCCESS);
  // Between two calls the directory becomes a link to the outside.
  ASSERT_EQ(rename((root_ + "/sw").c_str(), (root_ + "/sw_old").c_str()), 0);
  ASSERT_EQ(symlink("../outside", (root_ + "/sw").c_str()), 0);
  EXPECT_EQ(Open("sw/secret"), -FWASI_ENOTCAPABLE);
  EXPECT_EQ(Open("sw/x"), -FWASI_ENOTCAPABLE);
  // What was opened before still names the real directory and its file.
  EXPECT_EQ(Read(static_cast<uint32_t>(file)), "before");
  int64_t again = Open("x", FWASI_RIGHT_FD_READ, 0, FWASI_LOOKUP_SYMLINK_FOLLOW, dir);
  ASSERT_GE(again, 0);
  EXPECT_EQ(Read(static_cast<uint32_t>(again)), "before");
  // And ".." is no way out of an opened subdirectory either.
  EXPECT_EQ(Open("../f", FWASI_RIGHT_FD_READ, 0, FWASI_LOOKUP_SYMLINK_FOLLOW, dir),
            -FWASI_ENOTCAPABLE);
}

INSTANTIATE_TEST_SUITE_P(Lookup, ConfinementTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Walk" : "Kernel";
                         });

}  // namespace
}  // namespace wasi_test
