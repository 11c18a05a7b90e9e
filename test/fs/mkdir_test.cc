// Directory creation, plain and recursive: every case is run in both forms,
// which must agree (the asynchronous chain used to report success, or never
// end, where the synchronous loop stopped).
#include <gtest/gtest.h>
#include <unistd.h>

#include "fs_test.h"

namespace fesk {
namespace {

class MkdirTest : public FsTest {
 protected:
  void SetUp() override {
    FsTest::SetUp();
    RunChecked(
        "var describe = (r) => r === undefined ? 'undefined' : typeof r === 'string' ?"
        "  r.replace(tmp, 'TMP') : r.code + ' ' + r.syscall;"
        "var mkdirSync = (path, recursive) => { const c = ctx();"
        "  const r = fs.mkdir(path, 0o777, recursive, undefined, c);"
        "  return c.errno !== undefined ? `${c.errno} ${c.syscall}` : describe(r); };");
  }

  // What the asynchronous form gives for `path`, after running the loop.
  std::string Async(const std::string& path, bool recursive) {
    RunChecked(("var asyncResult = 'pending';"
                "fs.mkdir(" + path + ", 0o777, " + (recursive ? "true" : "false") +
                ", fs.promiseMarker).then((r) => { asyncResult = describe(r); },"
                " (e) => { asyncResult = describe(e); });")
                   .c_str());
    RunLoop();
    return Eval("asyncResult");
  }

  std::string Sync(const std::string& path, bool recursive) {
    return Eval("mkdirSync(" + path + ", " + (recursive ? "true" : "false") + ")");
  }

  static std::string Code(int code, const char* name) {
    return std::to_string(code) + " " + name;
  }
};

TEST_F(MkdirTest, BothFormsAgree) {
  WriteFile("file", "");
  struct Case {
    const char* path;  // a script expression, made twice: once per form
    bool recursive;
    const char* async_result;
    std::string sync_result;
  } cases[] = {
      // The first directory created, or nothing when all existed.
      {"tmp + '/FORM/b/c'", true, "TMP/FORM", "TMP/FORM"},
      {"tmp", true, "undefined", "undefined"},
      {"tmp + '/plainFORM'", false, "undefined", "undefined"},
      {"tmp", false, "EEXIST mkdir", Code(UV_EEXIST, "mkdir")},
      {"tmp + '/file'", true, "EEXIST mkdir", Code(UV_EEXIST, "mkdir")},
      {"tmp + '/file/FORM/c'", true, "ENOTDIR mkdir", Code(UV_ENOTDIR, "mkdir")},
  };
  for (const Case& c : cases) {
    auto path = [&](const char* form) {
      std::string text = c.path;
      size_t at = text.find("FORM");
      if (at != std::string::npos) text.replace(at, 4, form);
      return text;
    };
    std::string expected_async = c.async_result;
    std::string expected_sync = c.sync_result;
    for (std::string* expected : {&expected_async, &expected_sync}) {
      size_t at = expected->find("FORM");
      if (at != std::string::npos) {
        expected->replace(at, 4, expected == &expected_async ? "async" : "sync");
      }
    }
    EXPECT_EQ(Async(path("async"), c.recursive), expected_async) << c.path;
    EXPECT_EQ(Sync(path("sync"), c.recursive), expected_sync) << c.path;
  }
  EXPECT_EQ(Eval("fs.pathKind(tmp + '/async/b/c') + ',' + fs.pathKind(tmp + '/sync/b/c')"),
            "1,1");
}

TEST_F(MkdirTest, AParentThatCanNeverBeMadeEndsBothFormsWithENOENT) {
  // A relative path below a working directory that no longer exists: each
  // parent fails with ENOENT until there is none left to walk up to.
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof(saved)), nullptr);
  ASSERT_EQ(mkdir(Path("gone").c_str(), 0777), 0);
  ASSERT_EQ(chdir(Path("gone").c_str()), 0);
  ASSERT_EQ(rmdir(Path("gone").c_str()), 0);
  EXPECT_EQ(Async("'x/y/z'", true), "ENOENT mkdir");
  EXPECT_EQ(Sync("'x/y/z'", true), Code(UV_ENOENT, "mkdir"));
  EXPECT_EQ(env()->resources().requests_in_flight(), 0);
  ASSERT_EQ(chdir(saved), 0);
}

TEST_F(MkdirTest, ADanglingLinkInThePathEndsWithTheStepThatFailed) {
  // "d" exists (mkdir says EEXIST) but is no directory (stat fails).
  ASSERT_EQ(symlink(Path("nowhere").c_str(), Path("d").c_str()), 0);
  RunChecked("fs.mkdir(tmp + '/d/a/b', 0o777, true, req());");
  RunLoop();
  EXPECT_EQ(Eval("results[0][0].path.replace(tmp, 'TMP') + ' ' + results[0][0].code"),
            "TMP/d ENOTDIR");
  EXPECT_EQ(Sync("tmp + '/d/a/b'", true), Code(UV_ENOTDIR, "mkdir"));
  EXPECT_EQ(Sync("tmp + '/d'", true), Code(UV_EEXIST, "mkdir"));
}

}  // namespace
}  // namespace fesk
