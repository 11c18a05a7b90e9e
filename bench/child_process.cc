// Child processes, in one run: 1,000 children of `true` started
// asynchronously (16 running at a time, the next started when one exits)
// and 1,000 started synchronously one after the other (each on a private
// loop, as a synchronous spawn does); by a plain C program over libuv (the
// reference) and by fesk's child-process module (spawn and spawnSync).
// Standard streams are ignored on both sides, so the figures are the cost
// of starting and reaping children. Each side times its own loop, after
// start-up. Medians of three rounds; the ratio is the C time over fesk's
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

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kChildren = 1000;
constexpr int kInFlight = 16;

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void Check(int err, const char* what) {
  if (err != 0) {
    fprintf(stderr, "%s: %s\n", what, uv_strerror(err));
    exit(1);
  }
}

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
  Check(uv_spawn(loop, process, &options), "spawn");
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
    Check(uv_loop_init(&loop), "loop_init");
    uv_stdio_container_t stdio[3];
    uv_process_options_t options = Options(
        [](uv_process_t* process, int64_t status, int) {
          if (status != 0) exit(1);
          uv_close(reinterpret_cast<uv_handle_t*>(process), nullptr);
        },
        stdio);
    uv_process_t process;
    Check(uv_spawn(&loop, &process, &options), "spawn");
    uv_run(&loop, UV_RUN_DEFAULT);
    Check(uv_loop_close(&loop), "loop_close");
  }
  return Millis(Clock::now() - start);
}

// ---- fesk ------------------------------------------------------------------------

const char kScript[] = R"JS('use strict';
const { spawn, spawnSync } = require('child_process');
const CHILDREN = 1000;
const IN_FLIGHT = 16;
const started = Date.now();
if (process.argv[2] === 'sync') {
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

// Runs argv and returns its standard output; stops the benchmark when it
// fails.
std::string RunProcess(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    fprintf(stderr, "cannot run %s\n", argv[0]);
    exit(1);
  }
  close(pipe_fds[1]);
  std::string text;
  char chunk[4096];
  ssize_t n;
  while ((n = read(pipe_fds[0], chunk, sizeof(chunk))) > 0) text.append(chunk, n);
  close(pipe_fds[0]);
  int status;
  waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "%s failed: %s\n", argv[0], text.c_str());
    exit(1);
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
  char dir[] = "/tmp/fesk-bench-child-XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    perror("mkdtemp");
    return 1;
  }
  const std::string script = std::string(dir) + "/children.js";
  {
    FILE* file = fopen(script.c_str(), "w");
    fputs(kScript, file);
    fclose(file);
  }
  struct Case {
    const char* name;
    bool sync;
  } cases[] = {{"1,000 children, async", false}, {"1,000 children, sync", true}};
  printf("%-24s %12s %12s %8s\n", "", "libuv C ms", "fesk ms", "ratio");
  for (const Case& c : cases) {
    std::vector<double> c_ms;
    std::vector<double> fesk_ms;
    // The two sides alternate, so that the machine's load reaches both.
    for (int i = 0; i < rounds; ++i) {
      c_ms.push_back(c.sync ? RunCSync() : RunCAsync());
      std::string out = RunProcess({FESK_EXECUTABLE, script, c.sync ? "sync" : "async"});
      fesk_ms.push_back(atof(out.c_str()));
    }
    const double ours = Median(fesk_ms);
    const double reference = Median(c_ms);
    printf("%-24s %12.1f %12.1f %7.2fx   (%.0f vs %.0f children/s)\n", c.name, reference, ours,
           reference / ours, kChildren / (reference / 1000), kChildren / (ours / 1000));
  }
  unlink(script.c_str());
  rmdir(dir);
  return 0;
}
