// The wasi binding driven from script the way a guest's imports drive it:
// the shape every system call shares (argument counts and kinds, ranges
// checked before anything is written, outputs only on success), the calls
// that do more than one library call (args_get's offsets, poll_oneoff's
// events, proc_exit's unwinding), and the WASI object's construction, memory
// and allocator accounting.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "core/env_test.h"

namespace fesk {
namespace {

class WasiBindingTest : public EnvTest {
 protected:
  void SetUp() override {
    EnvTest::SetUp();
    char pattern[] = "/tmp/fesk-wasi-binding-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ASSERT_EQ(system(("echo -n 0123456789 > " + dir_ + "/file").c_str()), 0);
    // The guests' standard descriptors: the test's own may be closed.
    null_fd_ = open("/dev/null", O_RDWR | O_CLOEXEC);
    ASSERT_GE(null_fd_, 0);
    SetGlobal("binding", LoadBinding("wasi"));
    SetGlobal("DIR", Str(dir_.c_str()));
    SetGlobal("STDIO", RunChecked(("[" + std::to_string(null_fd_) + "," +
                                   std::to_string(null_fd_) + "," + std::to_string(null_fd_) +
                                   "]")
                                      .c_str()));
    RunChecked(
        "var mem = new WebAssembly.Memory({ initial: 1 });"
        "var bytes = () => new Uint8Array(mem.buffer);"
        "var view = () => new DataView(mem.buffer);"
        "var make = (args = ['a', 'bc'], env = ['X=1']) =>"
        "  new binding.WASI(args, env, ['/d', DIR], STDIO);"
        "var w = make(); w._setMemory(mem);"
        // Guest descriptor 4: the file under the preopen (descriptor 3),
        // opened for reading, seeking and telling.
        "var name = 'file';"
        "bytes().set(Array.from(name, (c) => c.charCodeAt(0)), 1000);"
        "var rights = (1n << 1n) | (1n << 2n) | (1n << 5n) | (1n << 3n);"
        "var opened = w.path_open(3, 1, 1000, 4, 0, rights, 0n, 0, 1008);"
        "var fd = view().getUint32(1008, true);"
        "var caught = (f) => { try { f(); return 'no throw'; }"
        "                      catch (e) { return (e.code || e.name) + ': ' + e.message; } };");
    ASSERT_EQ(Number("opened"), 0);
    ASSERT_EQ(Number("fd"), 4);
  }

  void TearDown() override {
    EnvTest::TearDown();
    close(null_fd_);
    ASSERT_EQ(system(("rm -rf '" + dir_ + "'").c_str()), 0);
  }

  std::string dir_;
  int null_fd_ = -1;
};

TEST_F(WasiBindingTest, WrongCountsAndKindsGiveInvalidArgument) {
  // 28 without a library call; a well-formed call for contrast.
  const char* const cases[][2] = {
      {"w.sched_yield(1)", "28"},
      {"w.sched_yield()", "0"},
      {"w.fd_tell(fd)", "28"},
      {"w.fd_tell(fd, 0, 0)", "28"},
      {"w.fd_tell(fd, 1.5)", "28"},
      {"w.fd_tell(fd, '8')", "28"},
      {"w.fd_tell(fd, 8n)", "28"},
      {"w.fd_tell(fd, 2 ** 32)", "28"},
      {"w.fd_tell(fd, -(2 ** 31) - 1)", "28"},
      {"w.fd_seek(fd, 0, 0, 8)", "28"},          // a 64-bit argument as a number
      {"w.fd_seek(fd, 0n, 0n, 8)", "28"},        // a 32-bit argument as a BigInt
      {"w.fd_seek(fd, Object(0n), 0, 8)", "28"},  // a BigInt object is no BigInt
      {"w.fd_tell(fd, 8)", "0"},
      // A negative 32-bit value is what WebAssembly passes for one of 2^31
      // or more: taken modulo 2^32, so a descriptor of -1 is 4294967295.
      {"w.fd_close(-1)", "8"},
      {"w.fd_tell(fd, -8)", "61"},
  };
  for (const auto& c : cases) EXPECT_EQ(Text(c[0]), c[1]) << c[0];
}

TEST_F(WasiBindingTest, RangesOutsideTheMemoryWriteNothing) {
  RunChecked("bytes().fill(0xee, 65000); var before = bytes().slice(65000);");
  const char* const cases[][2] = {
      // 8 bytes at 65532 run past the 64 KiB page.
      {"w.fd_tell(fd, 65532)", "61"},
      {"w.clock_time_get(0, 0n, 65530)", "61"},
      {"w.args_sizes_get(65000, 65534)", "61"},  // the first range fits, the second not
      {"w.fd_filestat_get(fd, 65500)", "61"},
      {"w.fd_read(fd, 65000, 8192, 65000)", "61"},
      {"w.random_get(65000, 537)", "61"},
      {"w.poll_oneoff(0, 65000, 20, 0)", "61"},
      {"w.path_open(3, 1, 65530, 7, 0, 0n, 0n, 0, 0)", "61"},
      {"w.random_get(65536, 0)", "0"},  // an empty range at the very end is inside
  };
  for (const auto& c : cases) EXPECT_EQ(Text(c[0]), c[1]) << c[0];
  EXPECT_EQ(Text("bytes().slice(65000).every((b, i) => b === before[i])"), "true");
  // A vector pointing outside the memory is refused before the read, and
  // the count is not written either.
  EXPECT_EQ(Text("view().setUint32(0, 65530, true); view().setUint32(4, 100, true);"
                 "view().setUint32(16, 77, true);"
                 "[w.fd_read(fd, 0, 1, 16), view().getUint32(16, true)].join()"),
            "61,77");
}

TEST_F(WasiBindingTest, OutputsAreWrittenOnlyOnSuccess) {
  EXPECT_EQ(Text("view().setUint32(0, 100, true); view().setUint32(4, 3, true);"
                 "view().setUint32(16, 99, true);"
                 "[w.fd_read(fd, 0, 1, 16), view().getUint32(16, true),"
                 " String.fromCharCode(...bytes().slice(100, 103))].join()"),
            "0,3,012");
  // A descriptor without the right to write: the library refuses, and the
  // count stays as it was.
  EXPECT_EQ(Text("view().setUint32(16, 99, true);"
                 "[w.fd_write(fd, 0, 1, 16), view().getUint32(16, true)].join()"),
            "76,99");
}

TEST_F(WasiBindingTest, SixtyFourBitArgumentsAndNarrowedOnes) {
  // BigInts are taken modulo 2^64: 2^64 + 3 seeks to 3, -2^64 + 5 to 5.
  EXPECT_EQ(Text("[w.fd_seek(fd, 2n ** 64n + 3n, 0, 16), view().getBigUint64(16, true),"
                 " w.fd_seek(fd, -(2n ** 64n) + 5n, 0, 16), view().getBigUint64(16, true)].join()"),
            "0,3,0,5");
  // whence reaches the library in 8 bits: 257 is 1 (from the current place).
  EXPECT_EQ(Text("[w.fd_seek(fd, 2n, 257, 16), view().getBigUint64(16, true),"
                 " w.fd_seek(fd, 0n, 3, 16)].join()"),
            "0,7,28");
  // Rights can be dropped and never regained; -1n is every right.
  EXPECT_EQ(Text("[w.fd_fdstat_set_rights(fd, -1n, 0n), w.fd_fdstat_set_rights(fd, 1n << 5n, 0n),"
                 " w.fd_fdstat_set_rights(fd, (1n << 5n) | (1n << 2n), 0n)].join()"),
            "76,0,76");
}

TEST_F(WasiBindingTest, ArgsAndEnvironmentGetRebaseTheirOffsets) {
  EXPECT_EQ(Text("[w.args_sizes_get(0, 4), view().getUint32(0, true), view().getUint32(4, true),"
                 " w.args_get(100, 300), view().getUint32(100, true), view().getUint32(104, true),"
                 " String.fromCharCode(...bytes().slice(300, 305)).replace(/\\0/g, '|')].join()"),
            "0,2,5,0,300,302,a|bc|");
  EXPECT_EQ(Text("[w.environ_sizes_get(0, 4), view().getUint32(0, true), view().getUint32(4, true),"
                 " w.environ_get(200, 400), view().getUint32(200, true)].join()"),
            "0,1,4,0,400");
  // The strings' range is checked first, then the list's.
  EXPECT_EQ(Text("w.args_get(65534, 0)"), "61");
  EXPECT_EQ(Text("w.args_get(0, 65532)"), "61");
  // No arguments: empty ranges, nothing written.
  EXPECT_EQ(Text("var none = make([], []); none._setMemory(mem); view().setUint32(65532, 5, true);"
                 "[none.args_sizes_get(0, 4), view().getUint32(0, true),"
                 " none.args_get(65536, 65536), none.environ_get(65536, 65536),"
                 " view().getUint32(65532, true)].join()"),
            "0,0,0,0,5");
}

TEST_F(WasiBindingTest, PollWritesEveryEventAndZerosPastTheCount) {
  // Three clocks: one due at once, two an hour away. One event is reported;
  // the records for the other two are written as zeros.
  RunChecked(
      "bytes().fill(0xff, 2000, 2096);"
      "for (let k = 0; k < 3; k++) {"
      "  const at = 1000 + 48 * k;"
      "  bytes().fill(0, at, at + 48);"
      "  view().setBigUint64(at, BigInt(10 + k), true);"
      "  view().setUint8(at + 8, 0);"
      "  view().setUint32(at + 16, 1, true);"
      "  view().setBigUint64(at + 24, k === 0 ? 0n : 3600n * 10n ** 9n, true);"
      "}");
  EXPECT_EQ(Text("[w.poll_oneoff(1000, 2000, 3, 1500), view().getUint32(1500, true),"
                 " view().getBigUint64(2000, true), bytes().slice(2032, 2096).every((b) => b === 0)"
                 "].join()"),
            "0,1,10,true");
  EXPECT_EQ(Text("w.poll_oneoff(1000, 2000, 0, 1500)"), "28");
}

TEST_F(WasiBindingTest, ProcExitUnwindsWithTheCode) {
  EXPECT_EQ(Text("var e; try { w.proc_exit(300); } catch (x) { e = x; }"
                 "[e instanceof Error, binding.exitCodeOf(e), binding.exitCodeOf(new Error()),"
                 " binding.exitCodeOf(300), e.message].join()"),
            "true,300,,,The WASI program exited with code 300");
}

TEST_F(WasiBindingTest, TheMemoryMustBeSetAndIsReadAnewEachCall) {
  EXPECT_EQ(Text("var bare = make(); caught(() => bare.fd_close(9))"),
            "ERR_WASI_MEMORY_NOT_SET: The WASI instance has no memory: call start() or "
            "initialize() first");
  // Setting it twice keeps the second; a memory that grows is seen grown.
  EXPECT_EQ(Text("var m1 = new WebAssembly.Memory({ initial: 1 });"
                 "var m2 = new WebAssembly.Memory({ initial: 1 });"
                 "bare._setMemory(m1); bare._setMemory(m2);"
                 "[bare.args_sizes_get(8, 12), new DataView(m1.buffer).getUint32(8, true),"
                 " new DataView(m2.buffer).getUint32(8, true), bare.fd_tell(fd, 70000),"
                 " m2.grow(1), bare.args_sizes_get(70000, 70004)].join()"),
            "0,0,2,61,1,0");
  // A memory of no bytes: every non-empty range is outside, empty ones are not.
  EXPECT_EQ(Text("var empty = make([], []);"
                 "empty._setMemory(new WebAssembly.Memory({ initial: 0 }));"
                 "[empty.args_sizes_get(0, 4), empty.args_get(0, 0), empty.sched_yield(),"
                 " empty.random_get(0, 0), empty.random_get(0, 1)].join()"),
            "61,0,0,0,61");
  // A memory whose buffer is no ArrayBuffer, or whose getter throws.
  EXPECT_EQ(Text("var odd = make(); odd._setMemory({ buffer: 5 });"
                 "[odd.fd_tell(fd, 0), odd.fd_close(99), caught(() => {"
                 "  odd._setMemory({ get buffer() { throw new Error('boom'); } });"
                 "  odd.fd_tell(fd, 0); })].join()"),
            "28,8,Error: boom");
}

TEST_F(WasiBindingTest, ConstructionAndItsErrors) {
  // Empty arrays are fine.
  EXPECT_EQ(Text("var e = new binding.WASI([], [], [], STDIO); e._setMemory(mem);"
                 "[e.args_sizes_get(0, 4), view().getUint32(0, true), view().getUint32(4, true),"
                 " e.environ_sizes_get(0, 4), view().getUint32(0, true), e.fd_prestat_get(3, 8)]"
                 ".join()"),
            "0,0,0,0,0,8");
  // The library's initialisation error, shaped as a system error.
  EXPECT_EQ(Text("var err; try { new binding.WASI([], [], ['/x', DIR + '/missing'], STDIO); }"
                 "catch (x) { err = x; }"
                 "[err.message, err.errno, err.code, err.syscall].join()"),
            "ENOENT, fwasi_init,44,ENOENT,fwasi_init");
  const char* const refused[][2] = {
      {"binding.WASI([], [], [], STDIO)", "TypeError"},
      {"new binding.WASI([], [], [], [0, 1])", "ERR_INVALID_ARG_TYPE"},
      {"new binding.WASI([], [], [], [0, 1, 'x'])", "ERR_INVALID_ARG_TYPE"},
      {"new binding.WASI([], [], [], [0, 1, -1])", "EBADF"},
      {"new binding.WASI([1], [], [], STDIO)", "ERR_INVALID_ARG_TYPE"},
      {"new binding.WASI([], [], ['/only'], STDIO)", "ERR_INVALID_ARG_TYPE"},
      {"new binding.WASI(['a\\0b'], [], [], STDIO)", "ERR_INVALID_ARG_VALUE"},
      {"new binding.WASI([], [], ['/x', DIR + '\\0/..'], STDIO)", "ERR_INVALID_ARG_VALUE"},
      {"new binding.WASI([], [], [], [0, 1, 999])", "EBADF"},
      {"w._setMemory(5)", "ERR_INVALID_ARG_TYPE"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(Text((std::string("caught(() => ") + c[0] + ").split(':')[0]").c_str()), c[1])
        << c[0];
  }
}

TEST_F(WasiBindingTest, EveryLibraryByteIsCountedAndGivenBack) {
  int64_t before = isolate()->AdjustAmountOfExternalAllocatedMemory(0);
  RunChecked("var many = []; for (let i = 0; i < 20; i++) many.push(make(['x'.repeat(1000)]));");
  EXPECT_GT(isolate()->AdjustAmountOfExternalAllocatedMemory(0), before + 20 * 1000);
  // Collected, each instance gives back all it took (the destructor checks
  // its own count is 0).
  RunChecked("many = null;");
  FullGC();
  FullGC();
  RunImmediates();
  int64_t after = isolate()->AdjustAmountOfExternalAllocatedMemory(0);
  EXPECT_LT(after, before + 20 * 1000);
}

}  // namespace
}  // namespace fesk
