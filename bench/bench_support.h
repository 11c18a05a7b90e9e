// What the benchmarks that run the fesk executable share: running a child
// process and collecting its output, medians and milliseconds, a temporary
// directory for the scripts they write, and the loop that alternates the
// reference and fesk so that a change in the machine's load reaches both.
//
// Easy to get wrong: a child's output pipe must be drained before waiting
// for it, or a child that writes more than the pipe holds never exits; and
// a failed child stops the benchmark, since a figure from a failed run
// would be a lie.
#ifndef FESK_BENCH_BENCH_SUPPORT_H_
#define FESK_BENCH_BENCH_SUPPORT_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace fesk_bench {

using Clock = std::chrono::steady_clock;

inline double Millis(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Runs argv and returns its standard output; stops the benchmark when it
// fails. The wall time from start to reaping goes into *wall_ms when given.
inline std::string RunProcess(const std::vector<std::string>& args, double* wall_ms = nullptr) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  const Clock::time_point start = Clock::now();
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
  if (wall_ms != nullptr) *wall_ms = Millis(Clock::now() - start);
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "%s failed: %s\n", argv[0], text.c_str());
    exit(1);
  }
  return text;
}

// The CPU milliseconds (user and system) of one run of `args`, its output
// discarded; negative when it failed.
inline double RunCpuMillis(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  fflush(stdout);  // or the child's reopening would write it again
  pid_t pid = fork();
  if (pid == 0) {
    if (freopen("/dev/null", "w", stdout) == nullptr) _exit(127);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status;
  rusage usage;
  wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// The number after "<name> " in a script's output, or `missing` when the
// script printed no such line.
inline double FeskFigure(const std::string& output, const char* name, double missing) {
  const std::string key = std::string(name) + " ";
  const size_t at = output.find(key);
  if (at == std::string::npos) return missing;
  return atof(output.c_str() + at + key.size());
}

// A directory under /tmp for the files a benchmark writes; removed, with
// the files written through it, when it goes.
class TempDir {
 public:
  explicit TempDir(const char* name) : path_(std::string("/tmp/fesk-bench-") + name + "-XXXXXX") {
    if (mkdtemp(&path_[0]) == nullptr) {
      perror("mkdtemp");
      exit(1);
    }
  }
  ~TempDir() {
    for (const std::string& file : files_) unlink(file.c_str());
    rmdir(path_.c_str());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }

  // Writes `size` bytes of `data` to the file `name` in the directory and
  // returns its path.
  std::string Write(const char* name, const void* data, size_t size) {
    const std::string file_path = path_ + "/" + name;
    FILE* file = fopen(file_path.c_str(), "wb");
    if (file == nullptr || fwrite(data, 1, size, file) != size || fclose(file) != 0) {
      perror(file_path.c_str());
      exit(1);
    }
    files_.push_back(file_path);
    return file_path;
  }
  std::string Write(const char* name, const std::string& text) {
    return Write(name, text.data(), text.size());
  }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

// `size` bytes of text-like data: words from a small vocabulary with
// pseudo-random numbers between them, compressing about 3:1 as text or JSON
// does; the same bytes on every call.
inline std::string TextLikeData(size_t size) {
  static const char* const kWords[] = {"alpha", "beta", "gamma", "delta", "\"id\":", "\"name\":",
                                       "value", "{", "}", "[", "]", ",", " ", "\n", "true",
                                       "null", "request", "response", "status", "ok"};
  std::string text;
  text.reserve(size + 64);
  uint32_t seed = 12345;
  while (text.size() < size) {
    seed = seed * 1103515245u + 12345u;
    text += kWords[(seed >> 16) % (sizeof(kWords) / sizeof(kWords[0]))];
    if ((seed >> 8) % 4 == 0) text += std::to_string((seed >> 4) % 100000);
  }
  text.resize(size);
  return text;
}

struct Medians {
  double reference;
  double fesk;
};

// Runs the reference and fesk by turns, `rounds` times each, and returns
// the median milliseconds of each side.
inline Medians Alternate(int rounds, const std::function<double()>& reference,
                         const std::function<double()>& fesk) {
  std::vector<double> reference_ms;
  std::vector<double> fesk_ms;
  for (int i = 0; i < rounds; ++i) {
    reference_ms.push_back(reference());
    fesk_ms.push_back(fesk());
  }
  return {Median(reference_ms), Median(fesk_ms)};
}

// ---- Servers in child processes ----------------------------------------------

// Starts argv (with `env` added) in a child process whose standard output's
// first line is the port it serves; returns its id, and the port through
// *port (0 when it printed none). Without `port`, the child's output is
// not read.
inline pid_t StartPrinting(const std::vector<std::string>& args, const std::vector<std::string>& env,
                    int* port) {
  int fds[2];
  if (pipe(fds) != 0) abort();
  pid_t pid = fork();
  if (pid < 0) abort();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    for (const std::string& entry : env) putenv(strdup(entry.c_str()));
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  if (port == nullptr) {
    close(fds[0]);
    return pid;
  }
  char line[32] = {};
  size_t used = 0;
  while (used < sizeof(line) - 1 && memchr(line, '\n', used) == nullptr) {
    ssize_t n = read(fds[0], line + used, sizeof(line) - 1 - used);
    if (n <= 0) break;
    used += static_cast<size_t>(n);
  }
  close(fds[0]);
  *port = atoi(line);
  return pid;
}

inline void Stop(pid_t pid) {
  kill(pid, SIGTERM);
  int status;
  waitpid(pid, &status, 0);
}

// A port nothing listens on now.
inline int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    abort();
  }
  close(fd);
  return ntohs(addr.sin_port);
}

// Waits up to five seconds for something to accept on `port`.
inline bool Accepting(int port) {
  for (int i = 0; i < 500; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    close(fd);
    if (ok) return true;
    usleep(10000);
  }
  return false;
}

}  // namespace fesk_bench

#endif  // FESK_BENCH_BENCH_SUPPORT_H_
