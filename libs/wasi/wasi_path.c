/* Path lookup and the path calls (path_*).
 *
 * A guest path is resolved beneath the directory descriptor it is relative
 * to and nowhere else. The lookup splits the path into the directory that
 * holds its last component and that component's name; the directory is
 * opened beneath the base, either by the kernel (openat2 with
 * RESOLVE_BENEATH, where it has it) or by walking the components here with
 * openat, one at a time and never following a symbolic link on the host's
 * say: each link is read and its target spliced into the rest of the path,
 * and ".." pops a stack of the directories walked through, so it can never
 * climb above the base. Then the call works on (directory, name) with the
 * host's *at functions, never following a link in the name. When the call
 * follows links, the lookup reads a link in the last component itself and
 * starts again with its target.
 *
 * Easy to get wrong:
 *  - both ways must refuse the same things: an absolute path or link target,
 *    and any ".." that would step above the base, even on the way back in
 *    ("a/../../base/x") answer ENOTCAPABLE;
 *  - "." and ".." as the last component name the directory itself: the
 *    lookup opens the whole path as a directory and names it ".";
 *  - a trailing slash asks for a directory and follows a link to one. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifdef __has_include
#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif
#endif

#include "wasi_internal.h"

/* The host's bound on links followed in one lookup. */
#define MAX_LINKS 40
/* A path that grows past this while links are spliced in is refused. */
#define MAX_WORK_PATH (16 * PATH_MAX)

/* 1 while openat2 may work, 0 once the kernel said it does not have it. */
static int openat2_usable = 1;

static char* copy_text(fwasi* w, const char* text, size_t length) {
  char* copy = fwasi_alloc(w, length + 1);
  if (copy != NULL) {
    memcpy(copy, text, length);
    copy[length] = '\0';
  }
  return copy;
}

/* `first` + "/" + `second` (either may be empty) + a trailing "/" when
 * asked; null when memory ran out or the result is too long. */
static char* join_paths(fwasi* w, const char* first, const char* second, int trailing,
                        fwasi_errno* error) {
  size_t a = strlen(first), b = strlen(second);
  if (a + b + 2 > MAX_WORK_PATH) {
    *error = FWASI_ENAMETOOLONG;
    return NULL;
  }
  char* joined = fwasi_alloc(w, a + b + 3);
  if (joined == NULL) {
    *error = FWASI_ENOMEM;
    return NULL;
  }
  memcpy(joined, first, a);
  size_t at = a;
  if (a > 0) joined[at++] = '/';
  memcpy(joined + at, second, b);
  at += b;
  if (trailing) joined[at++] = '/';
  joined[at] = '\0';
  return joined;
}

/* The target of link `name` in `dir`, refused when it is absolute (it would
 * leave any base) or empty (it names nothing). */
static char* read_link_target(fwasi* w, int dir, const char* name, fwasi_errno* error) {
  char* target = fwasi_alloc(w, PATH_MAX + 1);
  if (target == NULL) {
    *error = FWASI_ENOMEM;
    return NULL;
  }
  ssize_t n = readlinkat(dir, name, target, PATH_MAX + 1);
  if (n < 0 || n > PATH_MAX) {
    *error = n < 0 ? FWASI_HOST_ERROR() : FWASI_ENAMETOOLONG;
  } else if (n == 0) {
    *error = FWASI_ENOENT;
  } else if (target[0] == '/') {
    *error = FWASI_ENOTCAPABLE;
  } else {
    target[n] = '\0';
    return target;
  }
  fwasi_free(w, target);
  return NULL;
}

/* ---- opening a directory beneath a base ---------------------------------- */

struct dir_stack {
  int* fds; /* fds[0] is the base, not ours to close */
  size_t depth;
  size_t capacity;
};

static fwasi_errno stack_push(fwasi* w, struct dir_stack* stack, int fd) {
  if (stack->depth == stack->capacity) {
    size_t capacity = stack->capacity * 2;
    int* grown = fwasi_realloc(w, stack->fds, capacity * sizeof *grown);
    if (grown == NULL) return FWASI_ENOMEM;
    stack->fds = grown;
    stack->capacity = capacity;
  }
  stack->fds[stack->depth++] = fd;
  return FWASI_ESUCCESS;
}

/* Walks `path` from `base` one component at a time. */
static fwasi_errno walk_beneath(fwasi* w, int base, const char* path, int* links, int* out,
                                int* owned) {
  struct dir_stack stack = {NULL, 0, 8};
  fwasi_errno error = FWASI_ESUCCESS;
  char* work = copy_text(w, path, strlen(path));
  stack.fds = fwasi_alloc(w, stack.capacity * sizeof *stack.fds);
  if (work == NULL || stack.fds == NULL) {
    fwasi_free(w, work);
    fwasi_free(w, stack.fds);
    return FWASI_ENOMEM;
  }
  stack.fds[stack.depth++] = base;
  size_t at = 0;
  while (error == FWASI_ESUCCESS) {
    while (work[at] == '/') at++;
    if (work[at] == '\0') break;
    size_t start = at;
    while (work[at] != '\0' && work[at] != '/') at++;
    size_t length = at - start;
    char saved = work[at];
    work[at] = '\0';
    const char* name = work + start;
    int top = stack.fds[stack.depth - 1];
    if (length == 1 && name[0] == '.') {
      work[at] = saved;
      continue;
    }
    if (length == 2 && name[0] == '.' && name[1] == '.') {
      work[at] = saved;
      if (stack.depth == 1) {
        error = FWASI_ENOTCAPABLE;
      } else {
        close(stack.fds[--stack.depth]);
      }
      continue;
    }
    int fd = openat(top, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      work[at] = saved;
      if ((error = stack_push(w, &stack, fd)) != FWASI_ESUCCESS) close(fd);
      continue;
    }
    error = FWASI_HOST_ERROR();
    struct stat st;
    if ((errno == ENOTDIR || errno == ELOOP) &&
        fstatat(top, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      /* A link: its target takes its place, read from where it lies. */
      if (++*links > MAX_LINKS) {
        error = FWASI_ELOOP;
        break;
      }
      char* target = read_link_target(w, top, name, &error);
      if (target == NULL) break;
      work[at] = saved;
      char* rest = join_paths(w, target, work + at, 0, &error);
      fwasi_free(w, target);
      if (rest == NULL) break;
      fwasi_free(w, work);
      work = rest;
      at = 0;
      error = FWASI_ESUCCESS;
    }
  }
  fwasi_free(w, work);
  if (error == FWASI_ESUCCESS) {
    *out = stack.fds[stack.depth - 1];
    *owned = stack.depth > 1;
    if (*owned) stack.depth--;
  }
  while (stack.depth > 1) close(stack.fds[--stack.depth]);
  fwasi_free(w, stack.fds);
  return error;
}

/* The kernel's beneath-resolution: 1 when it answered (*error set), 0 when
 * the walk must answer instead. */
static int kernel_beneath(int base, const char* path, int* out, fwasi_errno* error) {
#if defined(SYS_openat2) && defined(RESOLVE_BENEATH)
  if (!__atomic_load_n(&openat2_usable, __ATOMIC_RELAXED)) return 0;
  struct open_how how;
  memset(&how, 0, sizeof how);
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd = syscall(SYS_openat2, base, path, &how, sizeof how);
  if (fd >= 0) {
    *out = (int)fd;
    *error = FWASI_ESUCCESS;
    return 1;
  }
  switch (errno) {
    case ENOSYS:
    case E2BIG:
    case EPERM: /* a filter that forbids the call */
      __atomic_store_n(&openat2_usable, 0, __ATOMIC_RELAXED);
      return 0;
    case EAGAIN: /* a rename raced the lookup: the walk answers */
      return 0;
    case EXDEV:
      *error = FWASI_ENOTCAPABLE;
      return 1;
    default:
      *error = FWASI_HOST_ERROR();
      return 1;
  }
#else
  (void)base;
  (void)path;
  (void)out;
  (void)error;
  return 0;
#endif
}

/* Each opening has a budget of links of its own, as each kernel lookup has. */
static fwasi_errno open_beneath(fwasi* w, int base, const char* path, int* out, int* owned) {
  if (path[0] == '\0' || strcmp(path, ".") == 0) {
    *out = base;
    *owned = 0;
    return FWASI_ESUCCESS;
  }
  fwasi_errno error;
  if (!w->walk_paths && kernel_beneath(base, path, out, &error)) {
    *owned = error == FWASI_ESUCCESS;
    return error;
  }
  int links = 0;
  return walk_beneath(w, base, path, &links, out, owned);
}

/* ---- the lookup ---------------------------------------------------------- */

fwasi_errno fwasi_resolve(fwasi* w, int dirfd, const char* path, uint32_t length, int follow,
                          int* parent, int* owned, char** name_out) {
  if (length == 0) return FWASI_ENOENT;
  if (memchr(path, '\0', length) != NULL) return FWASI_EINVAL;
  if (path[0] == '/') return FWASI_ENOTCAPABLE;
  fwasi_errno error = FWASI_ESUCCESS;
  char* work = copy_text(w, path, length);
  if (work == NULL) return FWASI_ENOMEM;
  int links = 0; /* links in the last component */
  for (;;) {
    size_t n = strlen(work);
    int wants_dir = 0;
    while (n > 1 && work[n - 1] == '/') {
      work[--n] = '\0';
      wants_dir = 1;
    }
    /* Split into the directory part and the last component. */
    char* slash = strrchr(work, '/');
    const char* last = slash != NULL ? slash + 1 : work;
    const char* dir_part = "";
    int dots = strcmp(last, ".") == 0 || strcmp(last, "..") == 0;
    if (dots) {
      dir_part = work; /* the whole path is the directory */
      last = ".";
    } else if (slash != NULL) {
      *slash = '\0';
      dir_part = work;
    }
    if (strlen(last) > NAME_MAX) {
      error = FWASI_ENAMETOOLONG;
      break;
    }
    int dir = -1, dir_owned = 0;
    error = open_beneath(w, dirfd, dir_part, &dir, &dir_owned);
    if (error != FWASI_ESUCCESS) break;
    struct stat st;
    if ((follow || wants_dir) && !dots &&
        fstatat(dir, last, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode)) {
        char* target = NULL;
        char* next = NULL;
        if (++links > MAX_LINKS) {
          error = FWASI_ELOOP;
        } else if ((target = read_link_target(w, dir, last, &error)) != NULL) {
          next = join_paths(w, dir_part, target, wants_dir, &error);
        }
        fwasi_free(w, target);
        if (dir_owned) close(dir);
        if (next == NULL) break;
        fwasi_free(w, work);
        work = next;
        continue;
      }
      if (wants_dir && !S_ISDIR(st.st_mode)) {
        if (dir_owned) close(dir);
        error = FWASI_ENOTDIR;
        break;
      }
    }
    char* name = copy_text(w, last, strlen(last));
    if (name == NULL) {
      if (dir_owned) close(dir);
      error = FWASI_ENOMEM;
      break;
    }
    *parent = dir;
    *owned = dir_owned;
    *name_out = name;
    break;
  }
  fwasi_free(w, work);
  return error;
}

/* ---- the calls ----------------------------------------------------------- */

/* A path looked up beneath a guest descriptor that holds `rights`. */
struct target {
  int dir;
  int owned;
  char* name;
};

static fwasi_errno look_up(fwasi* w, uint32_t fd, uint64_t rights, const char* path,
                           uint32_t length, int follow, struct target* t) {
  fwasi_errno error;
  fwasi_fd* entry = fwasi_fd_get(w, fd, rights, &error);
  if (entry == NULL) return error;
  return fwasi_resolve(w, entry->host, path, length, follow, &t->dir, &t->owned, &t->name);
}

static void release(fwasi* w, struct target* t) {
  if (t->owned) close(t->dir);
  fwasi_free(w, t->name);
}

/* The result of a host call that sets errno, after releasing the targets. */
static fwasi_errno finish(fwasi* w, int rc, struct target* a, struct target* b) {
  fwasi_errno error = rc == 0 ? FWASI_ESUCCESS : FWASI_HOST_ERROR();
  release(w, a);
  if (b != NULL) release(w, b);
  return error;
}

fwasi_errno fwasi_path_create_directory(fwasi* w, uint32_t fd, const char* path,
                                        uint32_t length) {
  struct target t;
  fwasi_errno error = look_up(w, fd, FWASI_RIGHT_PATH_CREATE_DIRECTORY, path, length, 0, &t);
  if (error != FWASI_ESUCCESS) return error;
  return finish(w, mkdirat(t.dir, t.name, 0777), &t, NULL);
}

fwasi_errno fwasi_path_filestat_get(fwasi* w, uint32_t fd, uint32_t flags, const char* path,
                                    uint32_t length, fwasi_filestat* stat) {
  struct target t;
  struct stat st;
  fwasi_errno error = look_up(w, fd, FWASI_RIGHT_PATH_FILESTAT_GET, path, length,
                              flags & FWASI_LOOKUP_SYMLINK_FOLLOW, &t);
  if (error != FWASI_ESUCCESS) return error;
  error = finish(w, fstatat(t.dir, t.name, &st, AT_SYMLINK_NOFOLLOW), &t, NULL);
  if (error == FWASI_ESUCCESS) fwasi_filestat_from(&st, stat);
  return error;
}

fwasi_errno fwasi_path_filestat_set_times(fwasi* w, uint32_t fd, uint32_t flags,
                                          const char* path, uint32_t length, uint64_t atim,
                                          uint64_t mtim, uint16_t fst_flags) {
  struct timespec ts[2];
  struct target t;
  fwasi_errno error = fwasi_times_from(atim, mtim, fst_flags, ts);
  if (error != FWASI_ESUCCESS) return error;
  error = look_up(w, fd, FWASI_RIGHT_PATH_FILESTAT_SET_TIMES, path, length,
                  flags & FWASI_LOOKUP_SYMLINK_FOLLOW, &t);
  if (error != FWASI_ESUCCESS) return error;
  return finish(w, utimensat(t.dir, t.name, ts, AT_SYMLINK_NOFOLLOW), &t, NULL);
}

fwasi_errno fwasi_path_link(fwasi* w, uint32_t old_fd, uint32_t old_flags, const char* old_path,
                            uint32_t old_length, uint32_t new_fd, const char* new_path,
                            uint32_t new_length) {
  struct target from, to;
  fwasi_errno error = look_up(w, old_fd, FWASI_RIGHT_PATH_LINK_SOURCE, old_path, old_length,
                              old_flags & FWASI_LOOKUP_SYMLINK_FOLLOW, &from);
  if (error != FWASI_ESUCCESS) return error;
  error = look_up(w, new_fd, FWASI_RIGHT_PATH_LINK_TARGET, new_path, new_length, 0, &to);
  if (error != FWASI_ESUCCESS) {
    release(w, &from);
    return error;
  }
  return finish(w, linkat(from.dir, from.name, to.dir, to.name, 0), &from, &to);
}

fwasi_errno fwasi_path_rename(fwasi* w, uint32_t old_fd, const char* old_path,
                              uint32_t old_length, uint32_t new_fd, const char* new_path,
                              uint32_t new_length) {
  struct target from, to;
  fwasi_errno error =
      look_up(w, old_fd, FWASI_RIGHT_PATH_RENAME_SOURCE, old_path, old_length, 0, &from);
  if (error != FWASI_ESUCCESS) return error;
  error = look_up(w, new_fd, FWASI_RIGHT_PATH_RENAME_TARGET, new_path, new_length, 0, &to);
  if (error != FWASI_ESUCCESS) {
    release(w, &from);
    return error;
  }
  return finish(w, renameat(from.dir, from.name, to.dir, to.name), &from, &to);
}

fwasi_errno fwasi_path_readlink(fwasi* w, uint32_t fd, const char* path, uint32_t length,
                                char* buf, uint32_t buf_length, uint32_t* used) {
  struct target t;
  fwasi_errno error = look_up(w, fd, FWASI_RIGHT_PATH_READLINK, path, length, 0, &t);
  if (error != FWASI_ESUCCESS) return error;
  ssize_t n = readlinkat(t.dir, t.name, buf, buf_length);
  error = finish(w, n < 0 ? -1 : 0, &t, NULL);
  if (error == FWASI_ESUCCESS) *used = (uint32_t)n;
  return error;
}

fwasi_errno fwasi_path_remove_directory(fwasi* w, uint32_t fd, const char* path,
                                        uint32_t length) {
  struct target t;
  fwasi_errno error = look_up(w, fd, FWASI_RIGHT_PATH_REMOVE_DIRECTORY, path, length, 0, &t);
  if (error != FWASI_ESUCCESS) return error;
  return finish(w, unlinkat(t.dir, t.name, AT_REMOVEDIR), &t, NULL);
}

fwasi_errno fwasi_path_unlink_file(fwasi* w, uint32_t fd, const char* path, uint32_t length) {
  struct target t;
  fwasi_errno error = look_up(w, fd, FWASI_RIGHT_PATH_UNLINK_FILE, path, length, 0, &t);
  if (error != FWASI_ESUCCESS) return error;
  return finish(w, unlinkat(t.dir, t.name, 0), &t, NULL);
}

fwasi_errno fwasi_path_symlink(fwasi* w, const char* old_path, uint32_t old_length, uint32_t fd,
                               const char* new_path, uint32_t new_length) {
  /* The link's text is stored as given: where it points is checked when a
   * lookup follows it, never when it is made. */
  if (memchr(old_path, '\0', old_length) != NULL) return FWASI_EINVAL;
  char* contents = copy_text(w, old_path, old_length);
  if (contents == NULL) return FWASI_ENOMEM;
  struct target t;
  fwasi_errno error = look_up(w, fd, FWASI_RIGHT_PATH_SYMLINK, new_path, new_length, 0, &t);
  if (error == FWASI_ESUCCESS) error = finish(w, symlinkat(contents, t.dir, t.name), &t, NULL);
  fwasi_free(w, contents);
  return error;
}

fwasi_errno fwasi_path_open(fwasi* w, uint32_t dirfd, uint32_t dirflags, const char* path,
                            uint32_t length, uint16_t oflags, uint64_t rights_base,
                            uint64_t rights_inheriting, uint16_t fdflags, uint32_t* fd_out) {
  const uint16_t known_oflags = FWASI_O_CREAT | FWASI_O_DIRECTORY | FWASI_O_EXCL | FWASI_O_TRUNC;
  const uint16_t known_fdflags = FWASI_FDFLAG_APPEND | FWASI_FDFLAG_DSYNC |
                                 FWASI_FDFLAG_NONBLOCK | FWASI_FDFLAG_RSYNC | FWASI_FDFLAG_SYNC;
  if ((oflags & ~known_oflags) != 0 || (fdflags & ~known_fdflags) != 0) return FWASI_EINVAL;
  uint64_t needed = FWASI_RIGHT_PATH_OPEN;
  if (oflags & FWASI_O_CREAT) needed |= FWASI_RIGHT_PATH_CREATE_FILE;
  if (oflags & FWASI_O_TRUNC) needed |= FWASI_RIGHT_PATH_FILESTAT_SET_SIZE;
  fwasi_errno error;
  fwasi_fd* dir = fwasi_fd_get(w, dirfd, needed, &error);
  if (dir == NULL) return error;
  /* A new descriptor gets no right its directory does not pass on. */
  if (((rights_base | rights_inheriting) & ~dir->rights_inheriting) != 0) {
    return FWASI_ENOTCAPABLE;
  }

  int flags = O_CLOEXEC | O_NOCTTY | O_NOFOLLOW;
  if (oflags & FWASI_O_CREAT) flags |= O_CREAT;
  if (oflags & FWASI_O_DIRECTORY) flags |= O_DIRECTORY;
  if (oflags & FWASI_O_EXCL) flags |= O_EXCL;
  if (oflags & FWASI_O_TRUNC) flags |= O_TRUNC;
  if (fdflags & FWASI_FDFLAG_APPEND) flags |= O_APPEND;
  if (fdflags & FWASI_FDFLAG_DSYNC) flags |= O_DSYNC;
  if (fdflags & FWASI_FDFLAG_NONBLOCK) flags |= O_NONBLOCK;
  if (fdflags & FWASI_FDFLAG_RSYNC) flags |= O_RSYNC;
  if (fdflags & FWASI_FDFLAG_SYNC) flags |= O_SYNC;
  int reads = (rights_base & (FWASI_RIGHT_FD_READ | FWASI_RIGHT_FD_READDIR)) != 0;
  int writes = (rights_base & (FWASI_RIGHT_FD_WRITE | FWASI_RIGHT_FD_ALLOCATE |
                               FWASI_RIGHT_FD_FILESTAT_SET_SIZE)) != 0;
  if ((oflags & FWASI_O_DIRECTORY) || !writes) {
    flags |= O_RDONLY;
  } else {
    flags |= reads ? O_RDWR : O_WRONLY;
  }

  struct target t;
  error = fwasi_resolve(w, dir->host, path, length, dirflags & FWASI_LOOKUP_SYMLINK_FOLLOW,
                        &t.dir, &t.owned, &t.name);
  if (error != FWASI_ESUCCESS) return error;
  int host = openat(t.dir, t.name, flags, 0666);
  error = finish(w, host < 0 ? -1 : 0, &t, NULL);
  if (error != FWASI_ESUCCESS) return error;

  struct stat st;
  if (fstat(host, &st) != 0) {
    error = FWASI_HOST_ERROR();
    close(host);
    return error;
  }
  uint8_t type = fwasi_filetype_of_fd(host, &st);
  rights_base &= fwasi_max_rights(host, type);
  if (type != FWASI_FILETYPE_DIRECTORY) rights_inheriting = 0;
  error = fwasi_fd_insert(w, host, type, rights_base, rights_inheriting, fd_out);
  if (error != FWASI_ESUCCESS) close(host);
  return error;
}
