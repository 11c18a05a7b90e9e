/* A fuzz target for the path lookup. Each input byte picks a token (a
 * separator, ".", "..", or a name in the tree below), the first one also
 * whether the last link is followed; the path is looked up beneath "root"
 * both by the kernel's beneath-resolution and by the library's own walk. It
 * aborts when a lookup that succeeds ends outside root, when the name it
 * gives is not a single plain component, or when the two ways disagree on
 * the outcome or on the directory found.
 *
 *   <scratch>/outside/secret
 *   <scratch>/root/f, d/g, d/up -> ../f, d/out -> ../../outside/secret,
 *     link_out -> ../outside, link_in -> d, loop -> loop, chain -> link_out,
 *     abs -> <scratch>/outside, self -> ., back -> d/.., deep -> d/up
 *
 * libFuzzer runs it by hand, for a bounded time, with the tree made once in
 * a fresh folder under /tmp:
 *   build-fuzz/libs/wasi/wasi_resolve_fuzz -max_total_time=60 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "wasi.h"

static const char* const kTokens[] = {
    "/",     "/",   ".",      "..",   "f",     "d",    "g",     "up",    "out",    "link_out",
    "link_in", "loop", "chain", "abs", "self", "back", "deep",  "secret", "outside", "root",
    "x",     "//",
};
#define TOKEN_COUNT (sizeof kTokens / sizeof kTokens[0])

static fwasi instance;
static int root_fd = -1;
static char root_path[PATH_MAX];
static char scratch[] = "/tmp/fesk-wasi-fuzz-XXXXXX";

static int remove_one(const char* path, const struct stat* st, int kind, struct FTW* walk) {
  (void)st;
  (void)kind;
  (void)walk;
  return remove(path);
}

static void remove_tree(void) { nftw(scratch, remove_one, 16, FTW_DEPTH | FTW_PHYS); }

static void make_tree(void) {
  char path[PATH_MAX];
  if (mkdtemp(scratch) == NULL) abort();
  atexit(remove_tree);
  static const char* const kDirs[] = {"outside", "root", "root/d"};
  static const char* const kFiles[] = {"outside/secret", "root/f", "root/d/g"};
  static const char* const kLinks[][2] = {
      {"../f", "root/d/up"},      {"../../outside/secret", "root/d/out"},
      {"../outside", "root/link_out"}, {"d", "root/link_in"},
      {"loop", "root/loop"},      {"link_out", "root/chain"},
      {".", "root/self"},         {"d/..", "root/back"},
      {"d/up", "root/deep"},
  };
  for (size_t i = 0; i < sizeof kDirs / sizeof kDirs[0]; i++) {
    snprintf(path, sizeof path, "%s/%s", scratch, kDirs[i]);
    if (mkdir(path, 0755) != 0) abort();
  }
  for (size_t i = 0; i < sizeof kFiles / sizeof kFiles[0]; i++) {
    snprintf(path, sizeof path, "%s/%s", scratch, kFiles[i]);
    int fd = open(path, O_WRONLY | O_CREAT, 0644);
    if (fd < 0) abort();
    close(fd);
  }
  for (size_t i = 0; i < sizeof kLinks / sizeof kLinks[0]; i++) {
    snprintf(path, sizeof path, "%s/%s", scratch, kLinks[i][1]);
    if (symlink(kLinks[i][0], path) != 0) abort();
  }
  char target[PATH_MAX];
  snprintf(target, sizeof target, "%s/outside", scratch);
  snprintf(path, sizeof path, "%s/root/abs", scratch);
  if (symlink(target, path) != 0) abort();
  snprintf(path, sizeof path, "%s/root", scratch);
  if (realpath(path, root_path) == NULL) abort();
  root_fd = open(root_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_fd < 0) abort();

  int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  fwasi_options options;
  fwasi_options_init(&options);
  options.in = options.out = options.err = null_fd;
  if (null_fd < 0 || fwasi_init(&instance, &options) != FWASI_ESUCCESS) abort();
  close(null_fd);
}

/* The host path of a descriptor. */
static void path_of(int fd, char* out) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, out, PATH_MAX - 1);
  if (n < 0) abort();
  out[n] = '\0';
}

struct outcome {
  fwasi_errno error;
  char dir[PATH_MAX];
  char name[NAME_MAX + 2];
};

static void look_up(const char* path, uint32_t length, int follow, int walk, struct outcome* out) {
  int parent, owned;
  char* name;
  instance.walk_paths = walk;
  out->error = fwasi_resolve(&instance, root_fd, path, length, follow, &parent, &owned, &name);
  if (out->error != FWASI_ESUCCESS) return;
  path_of(parent, out->dir);
  size_t root_length = strlen(root_path);
  if (strncmp(out->dir, root_path, root_length) != 0 ||
      (out->dir[root_length] != '\0' && out->dir[root_length] != '/')) {
    abort(); /* found outside root */
  }
  if (name[0] == '\0' || strchr(name, '/') != NULL || strcmp(name, "..") == 0 ||
      strlen(name) > NAME_MAX) {
    abort();
  }
  strcpy(out->name, name);
  instance.allocator.release(name, instance.allocator.user);
  if (owned) close(parent);
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (root_fd < 0) make_tree();
  if (size < 1) return 0;
  int follow = data[0] & 1;
  char path[1024];
  size_t length = 0;
  for (size_t i = 1; i < size; i++) {
    const char* token = kTokens[data[i] % TOKEN_COUNT];
    size_t n = strlen(token);
    if (length + n >= sizeof path) break;
    memcpy(path + length, token, n);
    length += n;
  }
  struct outcome kernel, walk;
  look_up(path, (uint32_t)length, follow, 0, &kernel);
  look_up(path, (uint32_t)length, follow, 1, &walk);
  /* The kernel spends its budget of links differently on paths through
   * many of them, so one way may give ELOOP where the other refuses for
   * another reason; otherwise the answers are the same. */
  if ((kernel.error == FWASI_ESUCCESS) != (walk.error == FWASI_ESUCCESS)) abort();
  if (kernel.error != walk.error && kernel.error != FWASI_ELOOP && walk.error != FWASI_ELOOP) {
    abort();
  }
  if (kernel.error == FWASI_ESUCCESS &&
      (strcmp(kernel.dir, walk.dir) != 0 || strcmp(kernel.name, walk.name) != 0)) {
    abort();
  }
  return 0;
}
