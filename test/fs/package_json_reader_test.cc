// The package-descriptor reader and pathKind: the key scan, files that
// cannot be read (never an assertion), and the directory test by file type.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "fs_test.h"

namespace fesk {
namespace {

using PackageReaderTest = FsTest;

TEST_F(PackageReaderTest, TheTextAndWhetherItMentionsAKey) {
  struct Case {
    std::string contents;
    // Both array elements joined by '|': an empty file gives "|false", still two elements, unlike
    // the zero-length array expected for a path that cannot be read.
    const char* result;  // text|mentions-key
  } cases[] = {
      {"", "|false"},
      {"{\"name\":\"x\"}", "{\"name\":\"x\"}|true"},
      {"{\"exports\":{}}", "{\"exports\":{}}|true"},
      {"{\"version\":\"1\"}", "{\"version\":\"1\"}|false"},
      {"{\"names\":1,\"mainly\":2}", "{\"names\":1,\"mainly\":2}|false"},
      {"{name: 1}", "{name: 1}|false"},
      {"{\"a\":\"x\\\"\",\"type\":1}", "{\"a\":\"x\\\"\",\"type\":1}|true"},
      {"[\"a\", \"main\"", "[\"a\", \"main\"|false"},  // the key's quote ends the text
      {"\xEF\xBB\xBF{\"main\":1}", "{\"main\":1}|true"},
      {"\"x\\", "\"x\\|false"},
  };
  for (const Case& c : cases) {
    WriteFile("package.json", c.contents);
    EXPECT_EQ(Eval("fs.readPackageDescriptor(tmp + '/package.json').join('|')"), c.result)
        << c.contents;
  }
}

TEST_F(PackageReaderTest, FilesOfWholeReadChunksAreReadWhole) {
  // 8 bytes of opening text, 32759 spaces and a final '1' make exactly 32768 bytes; there is no
  // closing brace, so the key must be found without the text being valid JSON.
  std::string text(32768, ' ');
  text.replace(0, 8, "{\"main\":");
  text.back() = '1';
  WriteFile("package.json", text);
  EXPECT_EQ(Eval("(() => { const [t, k] = fs.readPackageDescriptor(tmp + '/package.json');"
                 "  return t.length + ' ' + k; })()"),
            "32768 true");
}

TEST_F(PackageReaderTest, WhatCannotBeReadGivesAnEmptyResult) {
  ASSERT_EQ(mkdir(Path("dir").c_str(), 0755), 0);
  EXPECT_EQ(Eval("fs.readPackageDescriptor(tmp + '/missing').length"), "0");
  EXPECT_EQ(Eval("fs.readPackageDescriptor(tmp + '/dir').length"), "0");  // a read error
  WriteFile("package.json", "{}");
  // Cut at the NUL, this path would name the package.json just written and give its text, so the
  // file has to exist for the check to mean anything.
  EXPECT_EQ(Eval("fs.readPackageDescriptor(tmp + '/package.json\\0.txt').length"), "0");
}

TEST_F(PackageReaderTest, PathKindTellsDirectoriesByTheirType) {
  ASSERT_EQ(mkdir(Path("dir").c_str(), 0755), 0);
  WriteFile("file", "");
  // A socket's and a block device's type share the directory's bit 0x4000.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::string socket_path = Path("socket");
  // Strictly less, so at least one zero byte of the cleared address remains after the path; copy()
  // adds no terminator.
  ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
  socket_path.copy(address.sun_path, socket_path.size());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // Closing the descriptor leaves the socket's entry in the file system, where pathKind can still
  // find it.
  close(fd);

  EXPECT_EQ(Eval("fs.pathKind(tmp + '/dir')"), "1");
  EXPECT_EQ(Eval("fs.pathKind(tmp + '/file')"), "0");
  // The type is 0xC000: testing only bit 0x4000 would take it for a directory, while comparing the
  // whole type field does not.
  EXPECT_EQ(Eval("fs.pathKind(tmp + '/socket')"), "0");
  EXPECT_EQ(Eval("fs.pathKind(tmp + '/missing')"), std::to_string(UV_ENOENT));
  // Cut at the NUL, the path would be tmp itself and give 1.
  EXPECT_EQ(Eval("fs.pathKind(tmp + '\\0/file')"), std::to_string(UV_EINVAL));

  // Where /dev cannot be opened or shows no block device, this part checks nothing and the test
  // still passes.
  if (DIR* dev = opendir("/dev")) {
    while (dirent* entry = readdir(dev)) {
      std::string path = std::string("/dev/") + entry->d_name;
      struct stat info;
      if (stat(path.c_str(), &info) != 0 || !S_ISBLK(info.st_mode)) continue;
      SetGlobal("device", Str(path.c_str()));
      EXPECT_EQ(Eval("fs.pathKind(device)"), "0") << path;
      break;
    }
    closedir(dev);
  }
}

}  // namespace
}  // namespace fesk
