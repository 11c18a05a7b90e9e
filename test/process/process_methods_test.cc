// The process-methods binding: clocks, usage figures, the file-mode mask,
// the current directory, signals to this process and to a child, leaving
// and aborting.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uv.h>

#include <climits>
#include <string>

#include "core/death_test.h"
#include "process_test.h"

namespace {

// Drives the process-methods binding through the global `methods` and checks its effects on the
// real process: clock and usage buffers, the umask, the working directory, signals and exit. Tests
// that signal another process start a child with SpawnSleeper, send the signal from script, then
// run the loop until the child's exit callback has stored the ending signal. Umask and directory
// belong to the whole process, so the tests that change them put them back.
class ProcessMethodsTest : public ProcessTest {
 protected:
  void SetUp() override {
    ProcessTest::SetUp();
    Expose("process_methods", "methods");
  }

  // Starts `sleep 30` as a child; its exit is recorded in `term_signal_`.
  int SpawnSleeper() {
    static char file[] = "sleep";
    static char arg[] = "30";
    static char* args[] = {file, arg, nullptr};
    uv_process_options_t options = {};
    options.file = file;
    options.args = args;
    // The callback captures nothing, as libuv takes a plain function pointer; the result travels
    // through the handle's `data`. Closing the handle lets uv_run return, since an open handle
    // would have to be closed before the loop can be.
    options.exit_cb = [](uv_process_t* child, int64_t, int term_signal) {
      *static_cast<int*>(child->data) = term_signal;
      uv_close(reinterpret_cast<uv_handle_t*>(child), nullptr);
    };
    child_.data = &term_signal_;
    EXPECT_EQ(uv_spawn(loop(), &child_, &options), 0);
    return child_.pid;
  }

  // A member, because libuv uses the handle's memory until its close has finished, long after
  // SpawnSleeper returns.
  uv_process_t child_;
  // -1 means no exit seen yet; 0 would mean that the child ended without a signal.
  int term_signal_ = -1;
};

// The clock writes three 32-bit words: the high and low halves of the seconds, then the
// nanoseconds. Words 0, 5, 20 make 5000000020. The BigInt variant writes one 64-bit count over the
// first two words of the same buffer, so the split values must be read before it runs.
TEST_F(ProcessMethodsTest, HighResolutionClockFillsTheSharedBuffer) {
  RunChecked(
      "var words = new Uint32Array(methods.timeResultBuffer);"
      "function split() { methods.highResTime();"
      "  return (words[0] * 2 ** 32 + words[1]) * 1e9 + words[2]; }"
      "var first = split(); var second = split();"
      "methods.highResTimeBig();"
      "var big = new BigUint64Array(methods.timeResultBuffer, 0, 1)[0];");
  EXPECT_EQ(Number("methods.timeResultBuffer.byteLength"), 12);
  EXPECT_TRUE(Bool("words[2] < 1e9 && second >= first"));
  // Compared by whole seconds, because `second` is a double and cannot hold every large nanosecond
  // count exactly: 5000000020 is cut to 5000000000n.
  EXPECT_TRUE(Bool("big >= BigInt(Math.floor(second / 1e9)) * 1000000000n"));
  // The methods carry their data with them, whatever their receiver.
  EXPECT_TRUE(Bool("var f = methods.highResTime; f(); words[2] < 1e9"));
}

TEST_F(ProcessMethodsTest, UsageMethodsFillTheCallersArrays) {
  RunChecked(
      "var memory = new Float64Array(5); methods.fillMemoryUsage(memory);"
      "var cpu = new Float64Array(2); methods.fillCpuUsage(cpu);"
      "var usage = new Float64Array(16); methods.fillResourceUsage(usage);");
  EXPECT_TRUE(Bool("memory[0] > 1e6 && memory[1] > 0 && memory[2] > 0 && memory[2] <= memory[1]"));
  EXPECT_TRUE(Bool("methods.residentSetSize() > 1e6"));
  EXPECT_TRUE(Bool("cpu[0] > 0 && cpu[1] >= 0 && Number.isInteger(cpu[0])"));
  // Entry 2 is the largest resident set in kilobytes.
  EXPECT_TRUE(Bool("usage[0] >= cpu[0] && usage[2] * 1024 >= memory[0] / 2"));
  // The remainder check shows that the uptime keeps its fraction of a second.
  EXPECT_TRUE(Bool("var before = methods.processUptime();"
                   "methods.processUptime() >= before && before > 0 && before % 1 !== 0"));
}

TEST_F(ProcessMethodsTest, FileModeMaskReadsWithoutChangingAndSetsReturningTheOld) {
  mode_t original = umask(022);
  // The system call can read the mask only by setting another one, so the second read proves that
  // the first put 022 back.
  EXPECT_EQ(Number("methods.fileModeMask(undefined)"), 022);
  EXPECT_EQ(Number("methods.fileModeMask(undefined)"), 022);
  EXPECT_EQ(Number("methods.fileModeMask(0o077)"), 022);
  // Restores the mask the test began with; the value returned, 077, proves that the call before
  // really set it.
  EXPECT_EQ(umask(original), 077);
}

TEST_F(ProcessMethodsTest, DirectoryChangesAndTheirErrors) {
  char start[PATH_MAX];
  ASSERT_NE(getcwd(start, sizeof(start)), nullptr);
  RunChecked("methods.changeDirectory('/tmp')");
  EXPECT_EQ(Text("methods.currentDirectory()"), "/tmp");
  // On failure `path` is the directory the process was in and `dest` the one it could not enter.
  EXPECT_EQ(Text("try { methods.changeDirectory('/tmp/fesk-no-such-dir') } catch (e) {"
                 "  [e.code, e.errno < 0, e.syscall, e.path, e.dest, e.message].join('|') }"),
            "ENOENT|true|chdir|/tmp|/tmp/fesk-no-such-dir|ENOENT: no such file or directory, "
            "chdir '/tmp' -> '/tmp/fesk-no-such-dir'");
  EXPECT_EQ(Text("methods.currentDirectory()"), "/tmp");
  ASSERT_EQ(chdir(start), 0);
}

TEST_F(ProcessMethodsTest, SignalsToAChild) {
  int pid = SpawnSleeper();
  SetGlobal("child", engine::Integer::New(isolate(), pid));
  EXPECT_EQ(Number("methods.sendSignal(child, 0)"), 0);
  EXPECT_EQ(Number("methods.sendSignal(child, 15)"), 0);
  // Until the loop has reaped the child, its pid still exists and a signal to it would succeed.
  // Only afterwards can the next call get UV_ESRCH, which sendSignal returns as a number rather
  // than throwing.
  uv_run(loop(), UV_RUN_DEFAULT);
  EXPECT_EQ(term_signal_, SIGTERM);
  EXPECT_EQ(Number("methods.sendSignal(child, 15)"), UV_ESRCH);
  EXPECT_EQ(Text("try { methods.sendSignal(child) } catch (e) { e.code }"), "ERR_MISSING_ARGS");
}

TEST_F(ProcessMethodsTest, RemoteDebuggerStartIsASignalToTheTarget) {
  int pid = SpawnSleeper();
  SetGlobal("child", engine::Integer::New(isolate(), pid));
  RunChecked("methods.startRemoteDebugger(child)");
  uv_run(loop(), UV_RUN_DEFAULT);
  // A sleeper has no debugger entry: the signal's default action ends it.
  EXPECT_EQ(term_signal_, SIGUSR1);
  // Unlike sendSignal, this method throws when the target is gone.
  EXPECT_EQ(Text("try { methods.startRemoteDebugger(child) } catch (e) { e.code + ' ' + e.syscall }"),
            "ESRCH uv_kill");
  EXPECT_EQ(Text("try { methods.startRemoteDebugger() } catch (e) { e.code }"),
            "ERR_MISSING_ARGS");
}

TEST_F(ProcessMethodsTest, SignalsToThisProcessRunTheAtExitCallbacksFirst) {
  // Static, so that the callback reaches the counter without a capture, and reset because it
  // outlives a repeated run of the test.
  static int runs;
  runs = 0;
  auto count = [](void*) { ++runs; };
  env()->AtExit(count, nullptr);
  // Signal 0 only probes.
  EXPECT_EQ(Number("methods.sendSignal(0, 0)"), 0);
  EXPECT_EQ(runs, 0);
  // SIGWINCH is ignored by default, so the process lives on to tell.
  SetGlobal("self", engine::Integer::New(isolate(), getpid()));
  EXPECT_EQ(Number("methods.sendSignal(self, 28)"), 0);
  EXPECT_EQ(runs, 1);
}

TEST_F(ProcessMethodsTest, ExitNowRunsAtExitCallbacksAndHandsTheCodeOn) {
  static int runs;
  runs = 0;
  int exit_code = -1;
  env()->AtExit([](void*) { ++runs; }, nullptr);
  // The handler takes the place of ending the process: it records the code and returns, so the
  // test can go on after exitNow.
  env()->set_exit_handler([&](fesk::Environment*, int32_t code) { exit_code = code; });
  RunChecked("methods.exitNow(7)");
  EXPECT_EQ(exit_code, 7);
  EXPECT_EQ(runs, 1);
  // A value that is no number gives code 0; it replaces the 7 stored before, so the handler must
  // have run again.
  RunChecked("methods.exitNow('not a number')");
  EXPECT_EQ(exit_code, 0);
}

TEST_F(ProcessMethodsTest, ListingsOfAnIdleLoopAreEmpty) {
  EXPECT_TRUE(Bool("[methods.activeHandleOwners(), methods.activeHandleTypes(),"
                   " methods.activeRequestOwners(), methods.activeRequestTypes()]"
                   ".every((list) => Array.isArray(list) && list.length === 0)"));
}

// The "threadsafe" style starts the test binary anew for each death test's child instead of
// continuing from a bare fork, which would carry over only the calling thread. The child therefore
// runs SetUp itself before it reaches the fatal statement.
class ProcessMethodsDeathTest : public ProcessMethodsTest {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ProcessMethodsTest::SetUp();
  }
};

TEST_F(ProcessMethodsDeathTest, AbortAndCrashEndTheProcessAtOnce) {
  // The empty pattern accepts whatever is printed, so only the way the process ends is compared:
  // an abort here, SIGSEGV below.
  EXPECT_EXIT((void)Run("methods.abortNow()"), ExitedWithAbortStatus(), "");
  EXPECT_EXIT((void)Run("methods.crashNow()"), ::testing::KilledBySignal(SIGSEGV), "");
}

TEST_F(ProcessMethodsDeathTest, MisuseByBuiltInScriptsIsAnAssertion) {
  // The method fills five entries; an array of four ends the process instead of throwing.
  EXPECT_EXIT((void)Run("methods.fillMemoryUsage(new Float64Array(4))"), ExitedWithAbortStatus(), "");
}

// A type test costs nothing, so a value of the wrong type throws instead of
// aborting; nothing is converted (NaN is no signal 0, "1" no pid 1).
TEST_F(ProcessMethodsTest, ArgumentsOfTheWrongTypeThrowCodedErrors) {
  // 1.5 fails for not being an integer, and -0 is refused although it compares equal to 0.
  for (const char* call : {"methods.changeDirectory(1)", "methods.sendSignal(0, NaN)",
                           "methods.sendSignal('1', 0)", "methods.sendSignal(0, true)",
                           "methods.sendSignal(1.5, 0)", "methods.fileModeMask(-1)",
                           "methods.fileModeMask(-0)"}) {
    EXPECT_EQ(Text((std::string("try { ") + call + "; 'no error' } catch (e) { e.code }").c_str()),
              "ERR_INVALID_ARG_TYPE")
        << call;
  }
}

}  // namespace
