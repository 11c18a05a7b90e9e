/* The instance: its life cycle, the descriptor table, arguments and
 * environment, clocks, random bytes and the process calls.
 *
 * The standard descriptors are duplicates of the host's, so a guest that
 * closes its descriptor 1 closes only its own copy; the host keeps writing to
 * its standard output. Preopened directories are opened once, at init. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "wasi_internal.h"

/* ---- allocation ---------------------------------------------------------- */

static void* heap_allocate(size_t size, void* user) {
  (void)user;
  return malloc(size);
}
static void heap_release(void* block, void* user) {
  (void)user;
  free(block);
}
static void* heap_zero_allocate(size_t count, size_t size, void* user) {
  (void)user;
  return calloc(count, size);
}
static void* heap_reallocate(void* block, size_t size, void* user) {
  (void)user;
  return realloc(block, size);
}

static const fwasi_allocator kHeapAllocator = {NULL, heap_allocate, heap_release,
                                               heap_zero_allocate, heap_reallocate};

void* fwasi_alloc(fwasi* w, size_t size) {
  return w->allocator.allocate(size == 0 ? 1 : size, w->allocator.user);
}
void* fwasi_zalloc(fwasi* w, size_t count, size_t size) {
  if (count == 0 || size == 0) count = size = 1;
  return w->allocator.zero_allocate(count, size, w->allocator.user);
}
void* fwasi_realloc(fwasi* w, void* block, size_t size) {
  return w->allocator.reallocate(block, size == 0 ? 1 : size, w->allocator.user);
}
void fwasi_free(fwasi* w, void* block) {
  if (block != NULL) w->allocator.release(block, w->allocator.user);
}

/* ---- errors -------------------------------------------------------------- */

const char* fwasi_errno_name(fwasi_errno error) {
  switch (error) {
#define FWASI_ERRNO_NAME(name, value) \
  case value:                         \
    return #name;
    FWASI_ERRNO_LIST(FWASI_ERRNO_NAME)
#undef FWASI_ERRNO_NAME
  }
  return "EUNKNOWN";
}

fwasi_errno fwasi_errno_from_host(int host_errno) {
  switch (host_errno) {
    case 0:
      return FWASI_ESUCCESS;
#define FWASI_ERRNO_FROM_HOST(name, value) \
  case name:                               \
    return value;
    FWASI_HOST_ERRNO_LIST(FWASI_ERRNO_FROM_HOST)
#undef FWASI_ERRNO_FROM_HOST
  }
  return FWASI_EIO;
}

/* ---- descriptors --------------------------------------------------------- */

uint8_t fwasi_filetype_of(const struct stat* st) {
  switch (st->st_mode & S_IFMT) {
    case S_IFREG:
      return FWASI_FILETYPE_REGULAR_FILE;
    case S_IFDIR:
      return FWASI_FILETYPE_DIRECTORY;
    case S_IFCHR:
      return FWASI_FILETYPE_CHARACTER_DEVICE;
    case S_IFBLK:
      return FWASI_FILETYPE_BLOCK_DEVICE;
    case S_IFLNK:
      return FWASI_FILETYPE_SYMBOLIC_LINK;
    case S_IFSOCK:
      return FWASI_FILETYPE_SOCKET_STREAM;
    default:
      return FWASI_FILETYPE_UNKNOWN; /* a pipe among others */
  }
}

uint8_t fwasi_filetype_of_fd(int host, const struct stat* st) {
  uint8_t type = fwasi_filetype_of(st);
  if (type == FWASI_FILETYPE_SOCKET_STREAM) {
    int kind = 0;
    socklen_t size = sizeof kind;
    if (getsockopt(host, SOL_SOCKET, SO_TYPE, &kind, &size) == 0 && kind == SOCK_DGRAM) {
      type = FWASI_FILETYPE_SOCKET_DGRAM;
    }
  }
  return type;
}

uint64_t fwasi_max_rights(int host, uint8_t type) {
  uint64_t rights;
  switch (type) {
    case FWASI_FILETYPE_REGULAR_FILE:
    case FWASI_FILETYPE_BLOCK_DEVICE:
      rights = FWASI_RIGHTS_REGULAR_FILE;
      break;
    case FWASI_FILETYPE_DIRECTORY:
      rights = FWASI_RIGHTS_DIRECTORY;
      break;
    case FWASI_FILETYPE_CHARACTER_DEVICE:
      rights = isatty(host) ? FWASI_RIGHTS_TTY : FWASI_RIGHTS_REGULAR_FILE;
      break;
    case FWASI_FILETYPE_SOCKET_STREAM:
    case FWASI_FILETYPE_SOCKET_DGRAM:
      rights = FWASI_RIGHTS_SOCKET;
      break;
    default:
      rights = FWASI_RIGHTS_STREAM;
      break;
  }
  /* A descriptor opened for reading only cannot be written, and the other
   * way round. */
  int mode = fcntl(host, F_GETFL);
  if (mode >= 0) {
    if ((mode & O_ACCMODE) == O_RDONLY) {
      rights &= ~(FWASI_RIGHT_FD_WRITE | FWASI_RIGHT_FD_ALLOCATE |
                  FWASI_RIGHT_FD_FILESTAT_SET_SIZE);
    } else if ((mode & O_ACCMODE) == O_WRONLY) {
      rights &= ~(FWASI_RIGHT_FD_READ | FWASI_RIGHT_FD_READDIR);
    }
  }
  return rights;
}

static uint64_t timespec_ns(const struct timespec* ts) {
  return (uint64_t)ts->tv_sec * 1000000000ull + (uint64_t)ts->tv_nsec;
}

void fwasi_filestat_from(const struct stat* st, fwasi_filestat* out) {
  out->dev = (uint64_t)st->st_dev;
  out->ino = (uint64_t)st->st_ino;
  out->filetype = fwasi_filetype_of(st);
  out->nlink = (uint64_t)st->st_nlink;
  out->size = (uint64_t)st->st_size;
  out->atim = timespec_ns(&st->st_atim);
  out->mtim = timespec_ns(&st->st_mtim);
  out->ctim = timespec_ns(&st->st_ctim);
}

fwasi_fd* fwasi_fd_get(fwasi* w, uint32_t fd, uint64_t rights, fwasi_errno* error) {
  if (fd >= w->fd_capacity || w->fds[fd].host < 0) {
    *error = FWASI_EBADF;
    return NULL;
  }
  fwasi_fd* entry = &w->fds[fd];
  if ((entry->rights_base & rights) != rights) {
    *error = FWASI_ENOTCAPABLE;
    return NULL;
  }
  return entry;
}

fwasi_errno fwasi_fd_insert(fwasi* w, int host, uint8_t type, uint64_t base, uint64_t inheriting,
                            uint32_t* fd) {
  uint32_t slot = 0;
  while (slot < w->fd_capacity && w->fds[slot].host >= 0) slot++;
  if (slot == w->fd_capacity) {
    uint32_t capacity = w->fd_capacity < 8 ? 8 : w->fd_capacity * 2;
    if (capacity <= w->fd_capacity) return FWASI_EMFILE;
    fwasi_fd* grown = fwasi_realloc(w, w->fds, (size_t)capacity * sizeof *grown);
    if (grown == NULL) return FWASI_ENOMEM;
    for (uint32_t i = w->fd_capacity; i < capacity; i++) {
      memset(&grown[i], 0, sizeof grown[i]);
      grown[i].host = -1;
    }
    w->fds = grown;
    w->fd_capacity = capacity;
  }
  fwasi_fd* entry = &w->fds[slot];
  memset(entry, 0, sizeof *entry);
  entry->host = host;
  entry->type = type;
  entry->rights_base = base;
  entry->rights_inheriting = inheriting;
  *fd = slot;
  return FWASI_ESUCCESS;
}

/* ---- life cycle ---------------------------------------------------------- */

void fwasi_options_init(fwasi_options* options) {
  memset(options, 0, sizeof *options);
  options->fd_table_size = 3;
  options->in = 0;
  options->out = 1;
  options->err = 2;
}

/* Copies `count` strings into one buffer of NUL-terminated strings with
 * their offsets; E2BIG when they would not fit a guest's 32-bit sizes. */
static fwasi_errno copy_strings(fwasi* w, const char* const* strings, uint32_t count,
                                char** buf_out, uint32_t** offsets_out, uint32_t* size_out) {
  uint64_t size = 0;
  for (uint32_t i = 0; i < count; i++) size += strlen(strings[i]) + 1;
  if (size > UINT32_MAX) return FWASI_E2BIG;
  char* buf = fwasi_alloc(w, (size_t)size);
  uint32_t* offsets = fwasi_alloc(w, (size_t)count * sizeof *offsets);
  if (buf == NULL || offsets == NULL) {
    fwasi_free(w, buf);
    fwasi_free(w, offsets);
    return FWASI_ENOMEM;
  }
  uint32_t at = 0;
  for (uint32_t i = 0; i < count; i++) {
    size_t length = strlen(strings[i]) + 1;
    memcpy(buf + at, strings[i], length);
    offsets[i] = at;
    at += (uint32_t)length;
  }
  *buf_out = buf;
  *offsets_out = offsets;
  *size_out = (uint32_t)size;
  return FWASI_ESUCCESS;
}

/* A guest descriptor over a private duplicate of host descriptor `host`. */
static fwasi_errno add_std_descriptor(fwasi* w, int host) {
  struct stat st;
  int copy = host < 0 ? -1 : fcntl(host, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return host < 0 ? FWASI_EBADF : FWASI_HOST_ERROR();
  if (fstat(copy, &st) != 0) {
    fwasi_errno error = FWASI_HOST_ERROR();
    close(copy);
    return error;
  }
  uint8_t type = fwasi_filetype_of_fd(copy, &st);
  uint32_t fd;
  fwasi_errno error = fwasi_fd_insert(w, copy, type, fwasi_max_rights(copy, type), 0, &fd);
  if (error != FWASI_ESUCCESS) close(copy);
  return error;
}

static fwasi_errno add_preopen(fwasi* w, const fwasi_preopen* preopen) {
  if (preopen->guest_path == NULL || preopen->host_path == NULL) return FWASI_EINVAL;
  int dir = open(preopen->host_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return FWASI_HOST_ERROR();
  size_t length = strlen(preopen->guest_path);
  char* name = length > UINT32_MAX ? NULL : fwasi_alloc(w, length + 1);
  uint32_t fd;
  fwasi_errno error = name == NULL ? FWASI_ENOMEM
                                   : fwasi_fd_insert(w, dir, FWASI_FILETYPE_DIRECTORY,
                                                     FWASI_RIGHTS_DIRECTORY,
                                                     FWASI_RIGHTS_DIRECTORY_INHERITING, &fd);
  if (error != FWASI_ESUCCESS) {
    fwasi_free(w, name);
    close(dir);
    return error;
  }
  memcpy(name, preopen->guest_path, length + 1);
  w->fds[fd].preopen_name = name;
  w->fds[fd].preopen_name_len = (uint32_t)length;
  return FWASI_ESUCCESS;
}

fwasi_errno fwasi_init(fwasi* w, const fwasi_options* options) {
  memset(w, 0, sizeof *w);
  w->allocator = options->allocator != NULL ? *options->allocator : kHeapAllocator;
  if (options->fd_table_size < 3 || (options->argc > 0 && options->argv == NULL) ||
      (options->preopen_count > 0 && options->preopens == NULL)) {
    return FWASI_EINVAL;
  }
  uint32_t envc = 0;
  while (options->envp != NULL && options->envp[envc] != NULL) envc++;

  fwasi_errno error =
      copy_strings(w, options->argv, options->argc, &w->argv_buf, &w->argv_offsets,
                   &w->argv_buf_size);
  if (error == FWASI_ESUCCESS) {
    w->argc = options->argc;
    error = copy_strings(w, options->envp, envc, &w->env_buf, &w->env_offsets, &w->env_buf_size);
  }
  if (error == FWASI_ESUCCESS) {
    w->envc = envc;
    uint64_t capacity = (uint64_t)options->fd_table_size;
    if (capacity < 3ull + options->preopen_count) capacity = 3ull + options->preopen_count;
    if (capacity > UINT32_MAX / sizeof(fwasi_fd)) {
      error = FWASI_ENOMEM;
    } else {
      w->fds = fwasi_alloc(w, (size_t)capacity * sizeof(fwasi_fd));
      if (w->fds == NULL) error = FWASI_ENOMEM;
    }
    if (error == FWASI_ESUCCESS) {
      w->fd_capacity = (uint32_t)capacity;
      for (uint32_t i = 0; i < w->fd_capacity; i++) {
        memset(&w->fds[i], 0, sizeof w->fds[i]);
        w->fds[i].host = -1;
      }
    }
  }
  if (error == FWASI_ESUCCESS) error = add_std_descriptor(w, options->in);
  if (error == FWASI_ESUCCESS) error = add_std_descriptor(w, options->out);
  if (error == FWASI_ESUCCESS) error = add_std_descriptor(w, options->err);
  for (uint32_t i = 0; error == FWASI_ESUCCESS && i < options->preopen_count; i++) {
    error = add_preopen(w, &options->preopens[i]);
  }
  if (error != FWASI_ESUCCESS) fwasi_destroy(w);
  return error;
}

void fwasi_destroy(fwasi* w) {
  for (uint32_t i = 0; i < w->fd_capacity; i++) {
    if (w->fds[i].host >= 0) close(w->fds[i].host);
    fwasi_free(w, w->fds[i].preopen_name);
  }
  fwasi_free(w, w->fds);
  fwasi_free(w, w->argv_buf);
  fwasi_free(w, w->argv_offsets);
  fwasi_free(w, w->env_buf);
  fwasi_free(w, w->env_offsets);
  /* What is left is an empty instance: destroying it again frees nothing. */
  fwasi_allocator allocator = w->allocator;
  memset(w, 0, sizeof *w);
  w->allocator = allocator;
}

/* ---- arguments and environment ------------------------------------------- */

static void copy_out(const char* src, const uint32_t* offsets, uint32_t count, uint32_t size,
                     char** list, char* buf) {
  if (size > 0) memcpy(buf, src, size);
  for (uint32_t i = 0; i < count; i++) list[i] = buf + offsets[i];
}

fwasi_errno fwasi_args_get(fwasi* w, char** argv, char* buf) {
  copy_out(w->argv_buf, w->argv_offsets, w->argc, w->argv_buf_size, argv, buf);
  return FWASI_ESUCCESS;
}

fwasi_errno fwasi_args_sizes_get(fwasi* w, uint32_t* argc, uint32_t* buf_size) {
  *argc = w->argc;
  *buf_size = w->argv_buf_size;
  return FWASI_ESUCCESS;
}

fwasi_errno fwasi_environ_get(fwasi* w, char** environ, char* buf) {
  copy_out(w->env_buf, w->env_offsets, w->envc, w->env_buf_size, environ, buf);
  return FWASI_ESUCCESS;
}

fwasi_errno fwasi_environ_sizes_get(fwasi* w, uint32_t* count, uint32_t* buf_size) {
  *count = w->envc;
  *buf_size = w->env_buf_size;
  return FWASI_ESUCCESS;
}

/* ---- clocks, random bytes, process --------------------------------------- */

static int host_clock(uint32_t clock_id, clockid_t* out) {
  switch (clock_id) {
    case FWASI_CLOCK_REALTIME:
      *out = CLOCK_REALTIME;
      return 1;
    case FWASI_CLOCK_MONOTONIC:
      *out = CLOCK_MONOTONIC;
      return 1;
    case FWASI_CLOCK_PROCESS_CPUTIME_ID:
      *out = CLOCK_PROCESS_CPUTIME_ID;
      return 1;
    case FWASI_CLOCK_THREAD_CPUTIME_ID:
      *out = CLOCK_THREAD_CPUTIME_ID;
      return 1;
  }
  return 0;
}

fwasi_errno fwasi_clock_res_get(fwasi* w, uint32_t clock_id, uint64_t* resolution) {
  (void)w;
  clockid_t clock;
  struct timespec ts;
  if (!host_clock(clock_id, &clock)) return FWASI_EINVAL;
  if (clock_getres(clock, &ts) != 0) return FWASI_HOST_ERROR();
  *resolution = timespec_ns(&ts);
  return FWASI_ESUCCESS;
}

fwasi_errno fwasi_clock_time_get(fwasi* w, uint32_t clock_id, uint64_t precision,
                                 uint64_t* time) {
  (void)w;
  (void)precision; /* every clock is read at its best */
  clockid_t clock;
  struct timespec ts;
  if (!host_clock(clock_id, &clock)) return FWASI_EINVAL;
  if (clock_gettime(clock, &ts) != 0) return FWASI_HOST_ERROR();
  *time = timespec_ns(&ts);
  return FWASI_ESUCCESS;
}

fwasi_errno fwasi_random_get(fwasi* w, uint8_t* buf, uint32_t length) {
  (void)w;
  while (length > 0) {
    ssize_t n = getrandom(buf, length, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return FWASI_HOST_ERROR();
    }
    buf += n;
    length -= (uint32_t)n;
  }
  return FWASI_ESUCCESS;
}

fwasi_errno fwasi_proc_exit(fwasi* w, uint32_t code) {
  w->exit_code = code;
  return FWASI_ESUCCESS;
}

fwasi_errno fwasi_proc_raise(fwasi* w, uint8_t signal) {
  (void)w;
  /* The standard's signal numbers, in order from 1. */
  static const int kSignals[] = {
      SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE,  SIGKILL, SIGUSR1,
      SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGCHLD,   SIGCONT, SIGSTOP, SIGTSTP, SIGTTIN,
      SIGTTOU, SIGURG,  SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGWINCH, SIGPOLL, SIGPWR, SIGSYS};
  if (signal == 0) return FWASI_ESUCCESS;
  if (signal > sizeof kSignals / sizeof kSignals[0]) return FWASI_EINVAL;
  if (raise(kSignals[signal - 1]) != 0) return FWASI_HOST_ERROR();
  return FWASI_ESUCCESS;
}

fwasi_errno fwasi_sched_yield(fwasi* w) {
  (void)w;
  if (sched_yield() != 0) return FWASI_HOST_ERROR();
  return FWASI_ESUCCESS;
}
