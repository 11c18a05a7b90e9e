// Child processes, in one run: 1,000 children of `true` started
// asynchronously (16 running at a time, the next started when one exits)
// and 1,000 started synchronously one after the other (each on a private
// loop, as a synchronous spawn does); by a plain C program over libuv (the
// reference) and by fesk's child-process module (spawn and spawnSync).
// Standard streams are ignored on both sides, so the figures are the cost
// of starting and reaping children. Each side times its own loop, after
// start-up. A third row starts 500 children of /bin/true one after the
// other against a C loop of posix_spawn and waitpid: the least a child
// costs. Medians of three rounds; the ratio is the C time over fesk's
// (1.0 means as fast).
//
// Usage: bench_child_process [rounds]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <uv.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "uv_support.h"

namespace {

using fesk_bench::Clock;
using fesk_bench::Millis;
using fesk_bench::CheckUv;

constexpr int kChildren = 1000;
constexpr int kInFlight = 16;
constexpr int kSerialChildren = 500;

// ---- The C reference ---------------------------------------------------------

char kTrue[] = "true";
char* kArgs[] = {kTrue, nullptr};

uv_process_options_t Options(uv_exit_cb on_exit, uv_stdio_container_t* stdio) {
  uv_process_options_t options = {};
  options.exit_cb = on_exit;
  options.file = kTrue;
  options.args = kArgs;
  for (int i = 0; i < 3; ++i) stdio[i].flags = UV_IGNORE;
  options.stdio = stdio;
  options.stdio_count = 3;
  return options;
}

int started = 0;
int exited = 0;

void StartOne(uv_loop_t* loop);

void OnAsyncExit(uv_process_t* process, int64_t status, int) {
  if (status != 0) exit(1);
  uv_close(reinterpret_cast<uv_handle_t*>(process),
           [](uv_handle_t* handle) { delete reinterpret_cast<uv_process_t*>(handle); });
  ++exited;
  if (started < kChildren) StartOne(process->loop);
}

void StartOne(uv_loop_t* loop) {
  uv_stdio_container_t stdio[3];
  uv_process_options_t options = Options(OnAsyncExit, stdio);
  auto* process = new uv_process_t;
  CheckUv(uv_spawn(loop, process, &options), "spawn");
  ++started;
}

double RunCAsync() {
  uv_loop_t* loop = uv_default_loop();
  started = exited = 0;
  Clock::time_point start = Clock::now();
  for (int i = 0; i < kInFlight; ++i) StartOne(loop);
  uv_run(loop, UV_RUN_DEFAULT);
  if (exited != kChildren) exit(1);
  return Millis(Clock::now() - start);
}

double RunCSync() {
  Clock::time_point start = Clock::now();
  for (int i = 0; i < kChildren; ++i) {
    uv_loop_t loop;
    CheckUv(uv_loop_init(&loop), "loop_init");
    uv_stdio_container_t stdio[3];
    uv_process_options_t options = Options(
        [](uv_process_t* process, int64_t status, int) {
          if (status != 0) exit(1);
          uv_close(reinterpret_cast<uv_handle_t*>(process), nullptr);
        },
        stdio);
    uv_process_t process;
    CheckUv(uv_spawn(&loop, &process, &options), "spawn");
    uv_run(&loop, UV_RUN_DEFAULT);
    CheckUv(uv_loop_close(&loop), "loop_close");
  }
  return Millis(Clock::now() - start);
}

char kBinTrue[] = "/bin/true";
char* kBinTrueArgs[] = {kBinTrue, nullptr};

double RunCPosixSpawn() {
  Clock::time_point start = Clock::now();
  for (int i = 0; i < kSerialChildren; ++i) {
    pid_t pid;
    if (posix_spawn(&pid, kBinTrue, nullptr, nullptr, kBinTrueArgs, environ) != 0) exit(1);
    int status;
    if (waitpid(pid, &status, 0) != pid || status != 0) exit(1);
  }
  return Millis(Clock::now() - start);
}

// ---- fesk ------------------------------------------------------------------------

const char kScript[] = R"JS('use strict';
const { spawn, spawnSync } = require('child_process');
const CHILDREN = 1000;
const IN_FLIGHT = 16;
const started = Date.now();
if (process.argv[2] === 'serial') {
  let left = 500;
  const next = () => spawn('/bin/true', [], { stdio: 'ignore' }).on('exit', (code) => {
    if (code !== 0) process.exit(1);
    if (--left === 0) console.log(`${Date.now() - started}`);
    else next();
  });
  next();
} else if (process.argv[2] === 'sync') {
  for (let i = 0; i < CHILDREN; i++) {
    if (spawnSync('true', [], { stdio: 'ignore' }).status !== 0) process.exit(1);
  }
  console.log(`${Date.now() - started}`);
} else {
  let count = 0;
  let exited = 0;
  const startOne = () => {
    count++;
    spawn('true', [], { stdio: 'ignore' }).on('exit', (code) => {
      if (code !== 0) process.exit(1);
      if (++exited === CHILDREN) console.log(`${Date.now() - started}`);
      else if (count < CHILDREN) startOne();
    });
  };
  for (let i = 0; i < IN_FLIGHT; i++) startOne();
}
)JS";

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
  fesk_bench::TempDir dir("child");
  const std::string script = dir.Write("children.js", kScript);
  struct Case {
    const char* name;
    const char* mode;
    double (*reference)();
    int children;
  } cases[] = {{"1,000 children, async", "async", RunCAsync, kChildren},
               {"1,000 children, sync", "sync", RunCSync, kChildren},
               {"500 /bin/true, serial", "serial", RunCPosixSpawn, kSerialChildren}};
  printf("%-24s %12s %12s %8s   (references: libuv C, libuv C, posix_spawn C)\n", "", "C ms",
         "fesk ms", "ratio");
  for (const Case& c : cases) {
    const fesk_bench::Medians ms = fesk_bench::Alternate(
        rounds, c.reference,
        [&] { return atof(fesk_bench::RunProcess({FESK_EXECUTABLE, script, c.mode}).c_str()); });
    const double ours = ms.fesk;
    const double reference = ms.reference;
    printf("%-24s %12.1f %12.1f %7.2fx   (%.0f vs %.0f children/s)\n", c.name, reference, ours,
           reference / ours, c.children / (reference / 1000), c.children / (ours / 1000));
  }
  return 0;
}
