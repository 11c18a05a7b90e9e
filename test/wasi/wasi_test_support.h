// What the library's tests share: a scratch folder with a preopened
// directory ("root") beside one the guest must never reach ("outside"), an
// instance over it whose allocator counts every live byte, and small helpers
// that call the library with host strings.
#ifndef FESK_TEST_WASI_SUPPORT_H_
#define FESK_TEST_WASI_SUPPORT_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "wasi.h"

// A host string as the library takes a guest's: pointer and length.
#define TEXT(s) (s).data(), static_cast<uint32_t>((s).size())

namespace wasi_test {

// Every block carries its size in front, so the fixture knows what is live.
struct CountingAllocator {
  fwasi_allocator table;
  int64_t live_bytes = 0;
  int64_t live_blocks = 0;

  CountingAllocator() {
    table.user = this;
    table.allocate = [](size_t size, void* user) -> void* {
      return static_cast<CountingAllocator*>(user)->Resize(nullptr, size);
    };
    table.release = [](void* block, void* user) {
      static_cast<CountingAllocator*>(user)->Resize(block, 0);
    };
    table.zero_allocate = [](size_t count, size_t size, void* user) -> void* {
      void* block = static_cast<CountingAllocator*>(user)->Resize(nullptr, count * size);
      if (block != nullptr) memset(block, 0, count * size);
      return block;
    };
    table.reallocate = [](void* block, size_t size, void* user) -> void* {
      return static_cast<CountingAllocator*>(user)->Resize(block, size);
    };
  }

  void* Resize(void* block, size_t size) {
    size_t old = 0;
    char* base = nullptr;
    if (block != nullptr) {
      base = static_cast<char*>(block) - 16;
      memcpy(&old, base, sizeof old);
    }
    if (size == 0) {
      if (base != nullptr) {
        live_bytes -= static_cast<int64_t>(old);
        live_blocks--;
        free(base);
      }
      return nullptr;
    }
    char* grown = static_cast<char*>(realloc(base, size + 16));
    if (grown == nullptr) return nullptr;
    memcpy(grown, &size, sizeof size);
    live_bytes += static_cast<int64_t>(size) - static_cast<int64_t>(old);
    if (base == nullptr) live_blocks++;
    return grown + 16;
  }
};

// Writes a file with `text`.
inline void WriteFile(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
}

inline bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

class WasiTest : public ::testing::Test {
 protected:
  // Guest descriptor 3: the preopened root.
  static constexpr uint32_t kRoot = 3;

  void SetUp() override {
    char pattern[] = "/tmp/fesk-wasi-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    scratch_ = pattern;
    root_ = scratch_ + "/root";
    outside_ = scratch_ + "/outside";
    ASSERT_EQ(mkdir(root_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(outside_.c_str(), 0755), 0);
    WriteFile(outside_ + "/secret", "secret");
  }

  void TearDown() override {
    if (initialised_) Destroy();
    std::string command = "rm -rf '" + scratch_ + "'";
    ASSERT_EQ(system(command.c_str()), 0);
  }

  fwasi_errno Init(fwasi_options* options = nullptr) {
    fwasi_options defaults;
    if (options == nullptr) {
      fwasi_options_init(&defaults);
      preopen_ = {"/sandbox", root_.c_str()};
      defaults.preopen_count = 1;
      defaults.preopens = &preopen_;
      options = &defaults;
    }
    options->allocator = &allocator_.table;
    fwasi_errno error = fwasi_init(&w_, options);
    initialised_ = true;
    return error;
  }

  void Destroy() {
    fwasi_destroy(&w_);
    initialised_ = false;
    EXPECT_EQ(allocator_.live_bytes, 0);
    EXPECT_EQ(allocator_.live_blocks, 0);
  }

  // path_open beneath `dir` with the given rights; the new descriptor, or
  // the error as a negative number.
  int64_t Open(const std::string& path, uint64_t base = FWASI_RIGHT_FD_READ,
               uint16_t oflags = 0, uint32_t lookup = FWASI_LOOKUP_SYMLINK_FOLLOW,
               uint32_t dir = kRoot) {
    uint32_t fd = 0;
    fwasi_errno error = fwasi_path_open(&w_, dir, lookup, path.data(),
                                        static_cast<uint32_t>(path.size()), oflags, base, 0, 0,
                                        &fd);
    return error == FWASI_ESUCCESS ? static_cast<int64_t>(fd) : -static_cast<int64_t>(error);
  }

  std::string Read(uint32_t fd, size_t max = 256) {
    std::string text(max, '\0');
    fwasi_iovec iov = {reinterpret_cast<uint8_t*>(&text[0]), max};
    uint32_t n = 0;
    EXPECT_EQ(fwasi_fd_read(&w_, fd, &iov, 1, &n), FWASI_ESUCCESS);
    text.resize(n);
    return text;
  }

  fwasi w_;
  CountingAllocator allocator_;
  fwasi_preopen preopen_;
  bool initialised_ = false;
  std::string scratch_, root_, outside_;
};

}  // namespace wasi_test

#endif  // FESK_TEST_WASI_SUPPORT_H_
