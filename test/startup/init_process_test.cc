// Pieces of per-process set-up that a script cannot reach: the exit code of
// an OpenSSL failure, the engine options start-up keeps for itself, and the
// repair of closed standard descriptors.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "crypto/openssl_init.h"
#include "platform/stdio.h"
#include "startup/init_process.h"
#include "startup/isolate_setup.h"
#include "startup/options.h"

namespace fesk {
namespace {

TEST(InitProcess, AnOpenSslFailureNeverExitsWithZero) {
  const struct {
    unsigned long error;
    int code;
  } cases[] = {
      {ERR_PACK(ERR_LIB_CONF, 0, 101), 101},
      {ERR_PACK(ERR_LIB_CONF, 0, 300), 300},
      // The exit status keeps 8 bits: 256 and 512 would read as success.
      {ERR_PACK(ERR_LIB_CONF, 0, 256), 1},
      {ERR_PACK(ERR_LIB_EVP, 0, 512), 1},
      {ERR_PACK(ERR_LIB_SYS, 0, ENOENT), ENOENT},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OpenSslFailureExitCode(c.error), c.code) << std::hex << c.error;
  }
}

TEST(InitProcess, StartUpTakesItsOwnEngineOptions) {
  EnvironmentOptions* options = ProcessOptions()->isolateOptions->environmentOptions.get();
  std::vector<std::string> args = {
      "fesk",      "--abort-on-uncaught-exception", "--jit", "--expose_gc",
      "--no-expose-gc", "--disallow-code-generation-from-strings", "--max-heap-size=64"};
  TakeHostEngineOptions(&args);
  EXPECT_EQ(args, (std::vector<std::string>{"fesk", "--jit", "--max-heap-size=64"}));
  EXPECT_TRUE(options->engineFlagMirror);
  EXPECT_FALSE(ProcessHostEngineSwitches().exposeGc);
  EXPECT_TRUE(ProcessHostEngineSwitches().disallowCodeGeneration);

  args = {"fesk", "--no-abort-on-uncaught-exception"};
  TakeHostEngineOptions(&args);
  EXPECT_FALSE(options->engineFlagMirror);
  ProcessHostEngineSwitches() = HostEngineSwitches();
}

// In a child process: descriptor 0 closed, 1 open on a file; afterwards 0 is
// the null device and 1 is still the file.
TEST(InitProcess, ClosedStandardDescriptorsReopenOnTheNullDevice) {
  pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    int file = open("/dev/zero", O_RDONLY);
    dup2(file, 1);
    close(file);
    close(0);
    struct stat null_device, zero, in, out;
    bool ok = platform::ReopenClosedStdioOnNullDevice() && stat("/dev/null", &null_device) == 0 &&
              stat("/dev/zero", &zero) == 0 && fstat(0, &in) == 0 && fstat(1, &out) == 0 &&
              in.st_rdev == null_device.st_rdev && out.st_rdev == zero.st_rdev;
    _exit(ok ? 0 : 1);
  }
  int status;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// In a child process: a write to a pipe nobody reads fails with EPIPE and
// the process lives on.
TEST(InitProcess, AWriteToABrokenPipeFailsInsteadOfEndingTheProcess) {
  pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    platform::IgnoreBrokenPipeSignal();
    int ends[2];
    if (pipe(ends) != 0) _exit(2);
    close(ends[0]);
    bool ok = write(ends[1], "x", 1) == -1 && errno == EPIPE;
    _exit(ok ? 0 : 1);
  }
  int status;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace fesk
