// Children started by posix_spawn; see direct_spawn.h.
//
// Easy to get wrong: the file actions run one after the other in the child,
// so a descriptor that is the source of one dup2 must not be the target of
// an earlier one (stdio [0, 2, 1] swaps two). Every source below the stdio
// count is therefore first copied above it, close-on-exec, in the parent.
#include "subprocess/direct_spawn.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/assert.h"

extern char** environ;

namespace fesk {

namespace {

constexpr char kDefaultSearchPath[] = "/bin:/usr/bin";
constexpr char kShell[] = "/bin/sh";

// The file actions, attributes and descriptors of one spawn, released when
// it ends; the parent's ends of new pipes are kept apart until the child
// runs.
class SpawnPlan {
 public:
  SpawnPlan() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
  }
  ~SpawnPlan() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
    for (int fd : owned_) close(fd);
    for (const auto& end : parent_ends_) close(end.first);
  }
  SpawnPlan(const SpawnPlan&) = delete;
  SpawnPlan& operator=(const SpawnPlan&) = delete;

  // 0 or a negative libuv code.
  int Prepare(const uv_process_options_t& options) {
    // The signals libuv's child resets: dispositions of 1-31 to default,
    // nothing blocked.
    sigset_t defaults;
    sigset_t mask;
    sigemptyset(&defaults);
    sigemptyset(&mask);
    for (int signal = 1; signal < 32; ++signal) {
      if (signal != SIGKILL && signal != SIGSTOP) sigaddset(&defaults, signal);
    }
    // Also the C library's own two signals above them (32 and 33), which its
    // spawn would otherwise leave ignored across the exec; sigaddset refuses
    // them, so their bits are set by hand (bit n-1 of the first word).
    reinterpret_cast<unsigned long*>(&defaults)[0] |= 3UL << 31;
    posix_spawnattr_setsigdefault(&attributes_, &defaults);
    posix_spawnattr_setsigmask(&attributes_, &mask);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    if (options.cwd != nullptr) posix_spawn_file_actions_addchdir_np(&actions_, options.cwd);

    const int count = std::max(3, options.stdio_count);
    for (int fd = 0; fd < count; ++fd) {
      const uv_stdio_container_t* container =
          fd < options.stdio_count ? &options.stdio[fd] : nullptr;
      const int flags = container != nullptr ? container->flags : UV_IGNORE;
      int source = -1;
      bool inherited = false;
      if (flags & UV_CREATE_PIPE) {
        if (container->data.stream->type != UV_NAMED_PIPE) return UV_EINVAL;
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return uv_translate_sys_error(errno);
        parent_ends_.emplace_back(pair[0], reinterpret_cast<uv_pipe_t*>(container->data.stream));
        owned_.push_back(pair[1]);
        source = pair[1];
      } else if (flags & (UV_INHERIT_FD | UV_INHERIT_STREAM)) {
        if (flags & UV_INHERIT_FD) {
          source = container->data.fd;
        } else {
          uv_os_fd_t stream_fd;
          source = uv_fileno(reinterpret_cast<uv_handle_t*>(container->data.stream),
                             &stream_fd) == 0
                       ? stream_fd
                       : -1;
        }
        if (source == -1) return UV_EINVAL;
        inherited = true;
      } else {
        if (fd < 3) {
          posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null",
                                           fd == 0 ? O_RDONLY : O_RDWR, 0);
        }
        continue;
      }
      if (source < count) {
        const int copy = fcntl(source, F_DUPFD_CLOEXEC, count);
        if (copy == -1) return uv_translate_sys_error(errno);
        owned_.push_back(copy);
        source = copy;
      }
      posix_spawn_file_actions_adddup2(&actions_, source, fd);
      // libuv's child makes its standard descriptors blocking; the flag
      // belongs to the open file, which the parent shares, so clearing it
      // here is the same change.
      if (inherited && fd <= 2) {
        const int status = fcntl(source, F_GETFL);
        if (status != -1 && (status & O_NONBLOCK)) fcntl(source, F_SETFL, status & ~O_NONBLOCK);
      }
    }
    return 0;
  }

  // An errno value: the exec's, as execve gives it.
  int Run(const char* path, char* const* argv, char* const* envp, pid_t* pid) {
    int err = posix_spawn(pid, path, &actions_, &attributes_, argv, envp);
    if (err != ENOEXEC) return err;
    // A file the kernel cannot run is a shell script, as execvp runs it.
    std::vector<char*> script = {const_cast<char*>(kShell), const_cast<char*>(path)};
    for (char* const* arg = argv[0] != nullptr ? argv + 1 : argv; *arg != nullptr; ++arg) {
      script.push_back(*arg);
    }
    script.push_back(nullptr);
    return posix_spawn(pid, kShell, &actions_, &attributes_, script.data(), envp);
  }

  // After a spawn that succeeded: the parent's pipe ends go to their streams.
  void OpenParentEnds() {
    for (const auto& end : parent_ends_) CHECK_EQ(uv_pipe_open(end.second, end.first), 0);
    parent_ends_.clear();
  }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
  std::vector<int> owned_;
  std::vector<std::pair<int, uv_pipe_t*>> parent_ends_;
};

// The PATH the child's exec searches: the child's environment's, or ours
// when it inherits our environment.
const char* ChildSearchPath(char** env) {
  if (env == nullptr) return getenv("PATH");
  for (char** pair = env; *pair != nullptr; ++pair) {
    if (strncmp(*pair, "PATH=", 5) == 0) return *pair + 5;
  }
  return nullptr;
}

// The errors after which execvp tries the next PATH entry.
bool TryNextEntry(int err) {
  return err == EACCES || err == ENOENT || err == ESTALE || err == ENOTDIR || err == ENODEV ||
         err == ETIMEDOUT;
}

}  // namespace

bool CanSpawnDirectly(const uv_process_options_t& options) {
  if (options.flags & (UV_PROCESS_SETUID | UV_PROCESS_SETGID | UV_PROCESS_DETACHED)) return false;
  if (options.file == nullptr || options.file[0] == '\0' || options.args == nullptr) return false;
  if (options.cwd != nullptr) {
    struct stat info;
    if (stat(options.cwd, &info) != 0 || !S_ISDIR(info.st_mode) || access(options.cwd, X_OK) != 0) {
      return false;
    }
  }
  return true;
}

int SpawnDirectly(const uv_process_options_t& options, pid_t* pid) {
  SpawnPlan plan;
  if (int err = plan.Prepare(options)) return err;
  char* const* envp = options.env != nullptr ? options.env : environ;
  const std::string file = options.file;
  int err;
  if (file.find('/') != std::string::npos) {
    err = plan.Run(options.file, options.args, envp, pid);
  } else {
    // execvp's search: each entry in turn (an empty one is the working
    // directory), past the errors it skips; EACCES if any entry gave it.
    const char* search = ChildSearchPath(options.env);
    const std::string entries = search != nullptr ? search : kDefaultSearchPath;
    bool denied = false;
    err = ENOENT;
    for (size_t start = 0; start <= entries.size();) {
      size_t end = entries.find(':', start);
      if (end == std::string::npos) end = entries.size();
      const std::string dir = entries.substr(start, end - start);
      start = end + 1;
      const std::string candidate = dir.empty() ? file : dir + "/" + file;
      // A cheap look first, from the child's working directory, so that a
      // miss costs no child.
      const std::string seen = candidate[0] != '/' && options.cwd != nullptr
                                   ? std::string(options.cwd) + "/" + candidate
                                   : candidate;
      err = access(seen.c_str(), X_OK) == 0 ? plan.Run(candidate.c_str(), options.args, envp, pid)
                                            : errno;
      if (err == 0 || !TryNextEntry(err)) break;
      denied = denied || err == EACCES;
      err = denied ? EACCES : ENOENT;
    }
  }
  if (err != 0) return uv_translate_sys_error(err);
  plan.OpenParentEnds();
  return 0;
}

bool ReapDirectChild(pid_t pid, int64_t* exit_status, int* term_signal) {
  int status;
  pid_t reaped;
  do {
    reaped = waitpid(pid, &status, WNOHANG);
  } while (reaped == -1 && errno == EINTR);
  if (reaped != pid) return false;
  *exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
  *term_signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return true;
}

}  // namespace fesk
