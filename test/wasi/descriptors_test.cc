// The library's descriptors and instance: rights (checked on every call,
// inherited on open, only ever dropped), directory listings with their
// cookies and cut-off entries, seek and tell, the standard descriptors,
// polling, initialisation errors, and the guest-memory records.
#include <poll.h>
#include <sys/stat.h>

#include <map>
#include <set>
#include <vector>

#include "wasi/wasi_test_support.h"

namespace wasi_test {
namespace {

class DescriptorTest : public WasiTest {
 protected:
  void SetUp() override {
    WasiTest::SetUp();
    ASSERT_EQ(Init(), FWASI_ESUCCESS);
  }

  // Starts over with a pipe's ends as the guest's 0 and, when asked, 1;
  // the pipe is closed when the test ends.
  void InitWithPipe(bool as_output) {
    ASSERT_EQ(pipe(pipe_fds_), 0);
    fwasi_destroy(&w_);
    fwasi_options_init(&options_);
    options_.in = pipe_fds_[0];
    if (as_output) options_.out = pipe_fds_[1];
    ASSERT_EQ(Init(&options_), FWASI_ESUCCESS);
  }

  void TearDown() override {
    for (int fd : pipe_fds_) {
      if (fd >= 0) close(fd);
    }
    WasiTest::TearDown();
  }

  fwasi_errno Write(uint32_t fd, const std::string& text) {
    fwasi_iovec iov = {reinterpret_cast<uint8_t*>(const_cast<char*>(text.data())), text.size()};
    uint32_t n = 0;
    return fwasi_fd_write(&w_, fd, &iov, 1, &n);
  }

  int pipe_fds_[2] = {-1, -1};
  fwasi_options options_;
};

TEST_F(DescriptorTest, RightsAreCheckedInheritedAndOnlyDropped) {
  WriteFile(root_ + "/f", "text");
  // A descriptor opened for reading only cannot write, seek or change size.
  int64_t reader = Open("f", FWASI_RIGHT_FD_READ);
  ASSERT_GE(reader, 0);
  uint32_t fd = static_cast<uint32_t>(reader);
  EXPECT_EQ(Write(fd, "x"), FWASI_ENOTCAPABLE);
  uint64_t where;
  EXPECT_EQ(fwasi_fd_seek(&w_, fd, 0, FWASI_WHENCE_SET, &where), FWASI_ENOTCAPABLE);
  EXPECT_EQ(fwasi_fd_filestat_set_size(&w_, fd, 0), FWASI_ENOTCAPABLE);
  EXPECT_EQ(Read(fd), "text");

  // Rights can be dropped, and what is dropped stays dropped.
  EXPECT_EQ(fwasi_fd_fdstat_set_rights(&w_, fd, 0, 0), FWASI_ESUCCESS);
  fwasi_iovec iov = {nullptr, 0};
  uint32_t n;
  EXPECT_EQ(fwasi_fd_read(&w_, fd, &iov, 1, &n), FWASI_ENOTCAPABLE);
  EXPECT_EQ(fwasi_fd_fdstat_set_rights(&w_, fd, FWASI_RIGHT_FD_READ, 0), FWASI_ENOTCAPABLE);

  // A new descriptor gets nothing its directory does not pass on...
  EXPECT_EQ(Open("f", FWASI_RIGHT_FD_READ | FWASI_RIGHT_SOCK_SHUTDOWN), -FWASI_ENOTCAPABLE);
  // ... and a directory that gave up passing on writing gives no writer.
  fwasi_fdstat root;
  ASSERT_EQ(fwasi_fd_fdstat_get(&w_, kRoot, &root), FWASI_ESUCCESS);
  EXPECT_EQ(root.fs_filetype, FWASI_FILETYPE_DIRECTORY);
  ASSERT_EQ(fwasi_fd_fdstat_set_rights(&w_, kRoot, root.fs_rights_base,
                                       root.fs_rights_inheriting & ~FWASI_RIGHT_FD_WRITE),
            FWASI_ESUCCESS);
  EXPECT_EQ(Open("f", FWASI_RIGHT_FD_WRITE), -FWASI_ENOTCAPABLE);
  // Creating and truncating need their own rights on the directory.
  ASSERT_EQ(fwasi_fd_fdstat_set_rights(&w_, kRoot,
                                       root.fs_rights_base & ~(FWASI_RIGHT_PATH_CREATE_FILE |
                                                               FWASI_RIGHT_PATH_UNLINK_FILE),
                                       root.fs_rights_inheriting & ~FWASI_RIGHT_FD_WRITE),
            FWASI_ESUCCESS);
  EXPECT_EQ(Open("new", FWASI_RIGHT_FD_READ, FWASI_O_CREAT), -FWASI_ENOTCAPABLE);
  const std::string f = "f";
  EXPECT_EQ(fwasi_path_unlink_file(&w_, kRoot, TEXT(f)), FWASI_ENOTCAPABLE);
  EXPECT_FALSE(Exists(root_ + "/new"));
  EXPECT_TRUE(Exists(root_ + "/f"));

  // A directory opened beneath gets a directory's rights, at most.
  ASSERT_EQ(mkdir((root_ + "/d").c_str(), 0755), 0);
  int64_t dir = Open("d", FWASI_RIGHT_PATH_OPEN | FWASI_RIGHT_FD_READ | FWASI_RIGHT_FD_READDIR,
                     FWASI_O_DIRECTORY);
  ASSERT_GE(dir, 0);
  fwasi_fdstat stat;
  ASSERT_EQ(fwasi_fd_fdstat_get(&w_, static_cast<uint32_t>(dir), &stat), FWASI_ESUCCESS);
  EXPECT_EQ(stat.fs_rights_base, FWASI_RIGHT_PATH_OPEN | FWASI_RIGHT_FD_READDIR);
}

TEST_F(DescriptorTest, ReaddirCookiesResumeAndACutOffEntryIsReadAgain) {
  ASSERT_EQ(mkdir((root_ + "/list").c_str(), 0755), 0);
  const std::set<std::string> names = {".", "..", "a", "bb", "a-much-longer-name-than-the-rest"};
  for (const std::string& name : names) {
    if (name[0] != '.') WriteFile(root_ + "/list/" + name, name);
  }
  int64_t opened = Open("list", FWASI_RIGHT_FD_READDIR, FWASI_O_DIRECTORY);
  ASSERT_GE(opened, 0);
  uint32_t dir = static_cast<uint32_t>(opened);

  struct Entry {
    uint64_t next;
    std::string name;
    uint8_t type;
  };
  // Reads from `cookie` into a buffer of `size` bytes; the whole entries
  // and whether the buffer came back full.
  auto read_dir = [&](uint64_t cookie, uint32_t size, bool* full) {
    std::vector<uint8_t> buf(size);
    uint32_t used = 0;
    EXPECT_EQ(fwasi_fd_readdir(&w_, dir, buf.data(), size, cookie, &used), FWASI_ESUCCESS);
    *full = used == size;
    std::vector<Entry> entries;
    for (uint32_t at = 0; at + FWASI_SIZE_DIRENT <= used;) {
      uint64_t next;
      uint32_t length;
      memcpy(&next, &buf[at], 8);
      memcpy(&length, &buf[at + 16], 4);
      if (at + FWASI_SIZE_DIRENT + length > used) break;  // cut off
      entries.push_back({next, std::string(reinterpret_cast<char*>(&buf[at + FWASI_SIZE_DIRENT]),
                                           length),
                         buf[at + 20]});
      at += FWASI_SIZE_DIRENT + length;
    }
    return entries;
  };

  bool full;
  std::vector<Entry> all = read_dir(0, 4096, &full);
  EXPECT_FALSE(full);
  std::set<std::string> seen;
  for (const Entry& e : all) {
    seen.insert(e.name);
    EXPECT_EQ(e.type, e.name[0] == '.' ? FWASI_FILETYPE_DIRECTORY : FWASI_FILETYPE_REGULAR_FILE);
  }
  EXPECT_EQ(seen, names);

  // Small buffers: each read ends in a cut-off entry (a full buffer) until
  // the last; resuming from the last whole entry's cookie loses nothing and
  // repeats nothing.
  std::vector<std::string> pieced;
  uint64_t cookie = 0;
  for (int rounds = 0; rounds < 20; rounds++) {
    std::vector<Entry> some = read_dir(cookie, 60, &full);
    for (const Entry& e : some) pieced.push_back(e.name);
    if (!full) break;
    ASSERT_FALSE(some.empty()) << "60 bytes hold any one entry here";
    cookie = some.back().next;
  }
  EXPECT_FALSE(full);
  ASSERT_EQ(pieced.size(), all.size());
  for (size_t i = 0; i < all.size(); i++) EXPECT_EQ(pieced[i], all[i].name);
  // From the last entry's cookie there is nothing more.
  EXPECT_TRUE(read_dir(all.back().next, 4096, &full).empty());
  EXPECT_FALSE(full);
  // A buffer smaller than one header is filled with what fits.
  std::vector<Entry> none = read_dir(0, 10, &full);
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(full);
}

TEST_F(DescriptorTest, SeekAndTell) {
  int64_t opened = Open("f",
                        FWASI_RIGHT_FD_READ | FWASI_RIGHT_FD_WRITE | FWASI_RIGHT_FD_SEEK |
                            FWASI_RIGHT_FD_TELL,
                        FWASI_O_CREAT);
  ASSERT_GE(opened, 0);
  uint32_t fd = static_cast<uint32_t>(opened);
  ASSERT_EQ(Write(fd, "hello world"), FWASI_ESUCCESS);
  uint64_t at = 0;
  struct Step {
    int64_t offset;
    uint8_t whence;
    fwasi_errno error;
    uint64_t result;
  };
  const Step steps[] = {
      {6, FWASI_WHENCE_SET, 0, 6},
      {-5, FWASI_WHENCE_CUR, 0, 1},
      {0, FWASI_WHENCE_END, 0, 11},
      {-1, FWASI_WHENCE_SET, FWASI_EINVAL, 0},
      {0, 3, FWASI_EINVAL, 0},
      {4, FWASI_WHENCE_SET, 0, 4},
  };
  for (const Step& s : steps) {
    at = 0;
    EXPECT_EQ(fwasi_fd_seek(&w_, fd, s.offset, s.whence, &at), s.error) << s.offset;
    if (s.error == 0) {
      EXPECT_EQ(at, s.result) << s.offset;
    }
  }
  ASSERT_EQ(fwasi_fd_tell(&w_, fd, &at), FWASI_ESUCCESS);
  EXPECT_EQ(at, 4u);
  EXPECT_EQ(Read(fd, 3), "o w");
  ASSERT_EQ(fwasi_fd_tell(&w_, fd, &at), FWASI_ESUCCESS);
  EXPECT_EQ(at, 7u);

  // With only the right to tell, a descriptor can ask where it is, not move.
  ASSERT_EQ(fwasi_fd_fdstat_set_rights(&w_, fd, FWASI_RIGHT_FD_TELL, 0), FWASI_ESUCCESS);
  EXPECT_EQ(fwasi_fd_seek(&w_, fd, 0, FWASI_WHENCE_CUR, &at), FWASI_ESUCCESS);
  EXPECT_EQ(at, 7u);
  EXPECT_EQ(fwasi_fd_seek(&w_, fd, 1, FWASI_WHENCE_CUR, &at), FWASI_ENOTCAPABLE);
  // A directory cannot seek at all; a pipe cannot either.
  EXPECT_EQ(fwasi_fd_seek(&w_, kRoot, 0, FWASI_WHENCE_SET, &at), FWASI_ENOTCAPABLE);
}

TEST_F(DescriptorTest, AppendAndUnsupportedFlags) {
  WriteFile(root_ + "/log", "a");
  int64_t opened = Open("log", FWASI_RIGHT_FD_WRITE | FWASI_RIGHT_FD_FDSTAT_SET_FLAGS |
                                   FWASI_RIGHT_FD_SEEK);
  ASSERT_GE(opened, 0);
  uint32_t fd = static_cast<uint32_t>(opened);
  ASSERT_EQ(fwasi_fd_fdstat_set_flags(&w_, fd, FWASI_FDFLAG_APPEND), FWASI_ESUCCESS);
  fwasi_fdstat stat;
  ASSERT_EQ(fwasi_fd_fdstat_get(&w_, fd, &stat), FWASI_ESUCCESS);
  EXPECT_EQ(stat.fs_flags, FWASI_FDFLAG_APPEND);
  ASSERT_EQ(Write(fd, "b"), FWASI_ESUCCESS);
  // Synchronisation cannot be changed on an open descriptor here: refused,
  // not ignored.
  EXPECT_EQ(fwasi_fd_fdstat_set_flags(&w_, fd, FWASI_FDFLAG_SYNC), FWASI_ENOTSUP);
  EXPECT_EQ(fwasi_fd_fdstat_set_flags(&w_, fd, 0x100), FWASI_EINVAL);
  int64_t reader = Open("log");
  EXPECT_EQ(Read(static_cast<uint32_t>(reader)), "ab");
}

TEST_F(DescriptorTest, StandardDescriptorsArePrivateCopies) {
  InitWithPipe(true);
  fwasi_fdstat stat;
  ASSERT_EQ(fwasi_fd_fdstat_get(&w_, 1, &stat), FWASI_ESUCCESS);
  EXPECT_EQ(stat.fs_filetype, FWASI_FILETYPE_UNKNOWN);
  EXPECT_EQ(stat.fs_rights_base & FWASI_RIGHT_FD_WRITE, FWASI_RIGHT_FD_WRITE);
  EXPECT_EQ(stat.fs_rights_base & (FWASI_RIGHT_FD_READ | FWASI_RIGHT_FD_SEEK), 0u);
  ASSERT_EQ(Write(1, "ping"), FWASI_ESUCCESS);
  EXPECT_EQ(Read(0), "ping");
  // The guest closes its 1: the host's descriptor stays open.
  ASSERT_EQ(fwasi_fd_close(&w_, 1), FWASI_ESUCCESS);
  EXPECT_EQ(Write(1, "x"), FWASI_EBADF);
  EXPECT_EQ(write(pipe_fds_[1], "y", 1), 1);
  // Renumbering moves a descriptor over another open one, closing that
  // one; both must be open.
  EXPECT_EQ(fwasi_fd_renumber(&w_, 2, 1), FWASI_EBADF);
  ASSERT_EQ(fwasi_fd_renumber(&w_, 2, 0), FWASI_ESUCCESS);
  EXPECT_EQ(fwasi_fd_fdstat_get(&w_, 2, &stat), FWASI_EBADF);
  ASSERT_EQ(fwasi_fd_fdstat_get(&w_, 0, &stat), FWASI_ESUCCESS);
  EXPECT_EQ(stat.fs_rights_base & FWASI_RIGHT_FD_WRITE, FWASI_RIGHT_FD_WRITE);
  // A host descriptor that is not open fails the initialisation.
  fwasi_destroy(&w_);
  options_.in = 1000;
  EXPECT_EQ(Init(&options_), FWASI_EBADF);
}

TEST_F(DescriptorTest, PollWaitsForClocksAndDescriptors) {
  InitWithPipe(false);

  fwasi_subscription subs[3] = {};
  fwasi_event events[3] = {};
  uint32_t count = 0;
  subs[0].userdata = 10;
  subs[0].type = FWASI_EVENTTYPE_CLOCK;
  subs[0].clock_id = FWASI_CLOCK_MONOTONIC;
  subs[0].timeout = 2000000;  // 2 ms
  subs[1].userdata = 11;
  subs[1].type = FWASI_EVENTTYPE_FD_READ;
  subs[1].fd = 0;
  // Nothing to read yet: the clock fires.
  ASSERT_EQ(fwasi_poll_oneoff(&w_, subs, events, 2, &count), FWASI_ESUCCESS);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(events[0].userdata, 10u);
  EXPECT_EQ(events[0].type, FWASI_EVENTTYPE_CLOCK);
  // Three bytes waiting: the read is ready, and says how many.
  ASSERT_EQ(write(pipe_fds_[1], "abc", 3), 3);
  subs[0].timeout = 10000000000ull;
  ASSERT_EQ(fwasi_poll_oneoff(&w_, subs, events, 2, &count), FWASI_ESUCCESS);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(events[0].userdata, 11u);
  EXPECT_EQ(events[0].nbytes, 3u);
  // A closed descriptor is answered at once, without waiting for the clock.
  subs[2].userdata = 12;
  subs[2].type = FWASI_EVENTTYPE_FD_WRITE;
  subs[2].fd = 9;
  ASSERT_EQ(fwasi_poll_oneoff(&w_, subs, events, 3, &count), FWASI_ESUCCESS);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(events[0].userdata, 12u);
  EXPECT_EQ(events[0].error, FWASI_EBADF);
  EXPECT_EQ(events[1].userdata, 11u);
  EXPECT_EQ(fwasi_poll_oneoff(&w_, subs, events, 0, &count), FWASI_EINVAL);
}

TEST_F(DescriptorTest, InitialisationFailuresAndDestroyGiveEverythingBack) {
  fwasi_destroy(&w_);
  EXPECT_EQ(allocator_.live_bytes, 0);
  const char* args[] = {"prog", "two words", ""};
  const char* env[] = {"A=1", "EMPTY=", nullptr};
  fwasi_preopen preopens[] = {{"/a", root_.c_str()}, {"/missing", (root_ + "/no").c_str()}};
  fwasi_options options;
  fwasi_options_init(&options);
  options.argc = 3;
  options.argv = args;
  options.envp = env;
  options.preopens = preopens;
  options.preopen_count = 2;
  EXPECT_EQ(Init(&options), FWASI_ENOENT);
  EXPECT_EQ(allocator_.live_bytes, 0);  // a failed init holds nothing
  options.preopen_count = 1;
  ASSERT_EQ(Init(&options), FWASI_ESUCCESS);
  EXPECT_GT(allocator_.live_bytes, 0);

  uint32_t argc, size;
  ASSERT_EQ(fwasi_args_sizes_get(&w_, &argc, &size), FWASI_ESUCCESS);
  EXPECT_EQ(argc, 3u);
  EXPECT_EQ(size, 5u + 10u + 1u);
  std::vector<char> buf(size);
  std::vector<char*> list(argc);
  ASSERT_EQ(fwasi_args_get(&w_, list.data(), buf.data()), FWASI_ESUCCESS);
  EXPECT_STREQ(list[1], "two words");
  EXPECT_STREQ(list[2], "");
  ASSERT_EQ(fwasi_environ_sizes_get(&w_, &argc, &size), FWASI_ESUCCESS);
  EXPECT_EQ(argc, 2u);
  EXPECT_EQ(size, 4u + 7u);

  fwasi_prestat prestat;
  ASSERT_EQ(fwasi_fd_prestat_get(&w_, kRoot, &prestat), FWASI_ESUCCESS);
  EXPECT_EQ(prestat.name_len, 2u);
  char name[2];
  EXPECT_EQ(fwasi_fd_prestat_dir_name(&w_, kRoot, name, 1), FWASI_ENOBUFS);
  ASSERT_EQ(fwasi_fd_prestat_dir_name(&w_, kRoot, name, 2), FWASI_ESUCCESS);
  EXPECT_EQ(std::string(name, 2), "/a");
  EXPECT_EQ(fwasi_fd_prestat_get(&w_, 0, &prestat), FWASI_EBADF);
  EXPECT_EQ(fwasi_fd_prestat_get(&w_, kRoot + 1, &prestat), FWASI_EBADF);
  // Descriptors the guest opens and leaves open go back at destroy too.
  WriteFile(root_ + "/f", "x");
  for (int i = 0; i < 20; i++) ASSERT_GE(Open("f"), 0);
  // (TearDown destroys and checks that nothing is left.)
}

TEST(WasiMemoryTest, RangesAndRecords) {
  // Range checks in 64 bits: no wrap-around at the top of a 32-bit offset.
  EXPECT_TRUE(fwasi_range_ok(0, 0, 0));
  EXPECT_TRUE(fwasi_range_ok(16, 16, 0));
  EXPECT_FALSE(fwasi_range_ok(17, 16, 0));
  EXPECT_FALSE(fwasi_range_ok(0, 0, 1));
  EXPECT_FALSE(fwasi_range_ok(0xfffffffeu, 0x100000000ull, 4));
  EXPECT_FALSE(fwasi_range_ok(8, 16, 0xffffffffffffffffull));
  EXPECT_TRUE(fwasi_range_ok(0xfffffffcu, 0x100000000ull, 4));

  uint8_t memory[64] = {};
  // Vectors: (8, 4) inside, then (60, 8) past the end.
  const uint8_t vectors[] = {8, 0, 0, 0, 4, 0, 0, 0, 60, 0, 0, 0, 8, 0, 0, 0};
  memcpy(memory + 32, vectors, sizeof vectors);
  fwasi_iovec iovs[2];
  ASSERT_EQ(fwasi_read_iovecs(memory, sizeof memory, 32, iovs, 1), FWASI_ESUCCESS);
  EXPECT_EQ(iovs[0].buf, memory + 8);
  EXPECT_EQ(iovs[0].len, 4u);
  EXPECT_EQ(fwasi_read_iovecs(memory, sizeof memory, 32, iovs, 2), FWASI_EOVERFLOW);

  // Records are little-endian at any offset, padding zeroed.
  memset(memory, 0xee, sizeof memory);
  fwasi_fdstat stat = {FWASI_FILETYPE_REGULAR_FILE, 0x0102, 0x1122334455667788ull, 7};
  fwasi_write_fdstat(memory, 1, &stat);
  const uint8_t expected[24] = {4,    0,    2,    1,    0,    0,    0, 0, 0x88, 0x77, 0x66, 0x55,
                                0x44, 0x33, 0x22, 0x11, 7,    0,    0, 0, 0,    0,    0,    0};
  EXPECT_EQ(memcmp(memory + 1, expected, 24), 0);
  EXPECT_EQ(memory[25], 0xee);

  // A clock subscription and an event.
  memset(memory, 0, sizeof memory);
  fwasi_write_u64(memory, 0, 99);
  memory[8] = FWASI_EVENTTYPE_CLOCK;
  fwasi_write_u32(memory, 16, FWASI_CLOCK_REALTIME);
  fwasi_write_u64(memory, 24, 5000);
  fwasi_write_u16(memory, 40, FWASI_SUBSCRIPTION_CLOCK_ABSTIME);
  fwasi_subscription sub;
  fwasi_read_subscription(memory, 0, &sub);
  EXPECT_EQ(sub.userdata, 99u);
  EXPECT_EQ(sub.type, FWASI_EVENTTYPE_CLOCK);
  EXPECT_EQ(sub.timeout, 5000u);
  EXPECT_EQ(sub.clock_flags, FWASI_SUBSCRIPTION_CLOCK_ABSTIME);
  fwasi_event event = {7, FWASI_EBADF, FWASI_EVENTTYPE_FD_READ, 300, 1};
  memset(memory, 0xee, sizeof memory);
  fwasi_write_event(memory, 0, &event);
  const uint8_t event_bytes[32] = {7, 0, 0, 0, 0, 0, 0, 0, 8, 0, 1, 0, 0, 0, 0, 0,
                                   44, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(memcmp(memory, event_bytes, 32), 0);

  EXPECT_STREQ(fwasi_errno_name(FWASI_ENOTCAPABLE), "ENOTCAPABLE");
  EXPECT_STREQ(fwasi_errno_name(FWASI_ENOENT), "ENOENT");
  EXPECT_STREQ(fwasi_errno_name(500), "EUNKNOWN");
}

}  // namespace
}  // namespace wasi_test
