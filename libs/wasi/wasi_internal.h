/* What the library's files share: the descriptor table and its lookups, the
 * allocator wrappers and the host-errno conversion. */
#ifndef FESK_WASI_INTERNAL_H
#define FESK_WASI_INTERNAL_H

#include <stdint.h>
#include <sys/stat.h>
#include <time.h>

#include "wasi.h"

/* One slot of the guest's descriptor table; host < 0 marks a free slot. */
struct fwasi_fd {
  int host;
  uint8_t type;
  uint64_t rights_base;
  uint64_t rights_inheriting;
  char* preopen_name; /* the guest path of a preopened directory, else null */
  uint32_t preopen_name_len;
};

/* The most a descriptor of each kind can hold. */
#define FWASI_RIGHTS_REGULAR_FILE                                                               \
  (FWASI_RIGHT_FD_DATASYNC | FWASI_RIGHT_FD_READ | FWASI_RIGHT_FD_SEEK |                        \
   FWASI_RIGHT_FD_FDSTAT_SET_FLAGS | FWASI_RIGHT_FD_SYNC | FWASI_RIGHT_FD_TELL |                \
   FWASI_RIGHT_FD_WRITE | FWASI_RIGHT_FD_ADVISE | FWASI_RIGHT_FD_ALLOCATE |                     \
   FWASI_RIGHT_FD_FILESTAT_GET | FWASI_RIGHT_FD_FILESTAT_SET_SIZE |                             \
   FWASI_RIGHT_FD_FILESTAT_SET_TIMES | FWASI_RIGHT_POLL_FD_READWRITE)
#define FWASI_RIGHTS_DIRECTORY                                                                  \
  (FWASI_RIGHT_FD_FDSTAT_SET_FLAGS | FWASI_RIGHT_FD_SYNC | FWASI_RIGHT_FD_ADVISE |              \
   FWASI_RIGHT_PATH_CREATE_DIRECTORY | FWASI_RIGHT_PATH_CREATE_FILE |                           \
   FWASI_RIGHT_PATH_LINK_SOURCE | FWASI_RIGHT_PATH_LINK_TARGET | FWASI_RIGHT_PATH_OPEN |        \
   FWASI_RIGHT_FD_READDIR | FWASI_RIGHT_PATH_READLINK | FWASI_RIGHT_PATH_RENAME_SOURCE |        \
   FWASI_RIGHT_PATH_RENAME_TARGET | FWASI_RIGHT_PATH_FILESTAT_GET |                             \
   FWASI_RIGHT_PATH_FILESTAT_SET_SIZE | FWASI_RIGHT_PATH_FILESTAT_SET_TIMES |                   \
   FWASI_RIGHT_FD_FILESTAT_GET | FWASI_RIGHT_FD_FILESTAT_SET_TIMES | FWASI_RIGHT_PATH_SYMLINK | \
   FWASI_RIGHT_PATH_REMOVE_DIRECTORY | FWASI_RIGHT_PATH_UNLINK_FILE |                           \
   FWASI_RIGHT_POLL_FD_READWRITE)
#define FWASI_RIGHTS_DIRECTORY_INHERITING (FWASI_RIGHTS_DIRECTORY | FWASI_RIGHTS_REGULAR_FILE)
#define FWASI_RIGHTS_SOCKET                                                                     \
  (FWASI_RIGHT_FD_READ | FWASI_RIGHT_FD_FDSTAT_SET_FLAGS | FWASI_RIGHT_FD_WRITE |               \
   FWASI_RIGHT_FD_FILESTAT_GET | FWASI_RIGHT_POLL_FD_READWRITE | FWASI_RIGHT_SOCK_SHUTDOWN)
#define FWASI_RIGHTS_TTY                                                                        \
  (FWASI_RIGHT_FD_READ | FWASI_RIGHT_FD_FDSTAT_SET_FLAGS | FWASI_RIGHT_FD_WRITE |               \
   FWASI_RIGHT_FD_FILESTAT_GET | FWASI_RIGHT_POLL_FD_READWRITE)
/* A pipe, or anything else that cannot seek. */
#define FWASI_RIGHTS_STREAM                                                                     \
  (FWASI_RIGHT_FD_DATASYNC | FWASI_RIGHT_FD_READ | FWASI_RIGHT_FD_FDSTAT_SET_FLAGS |            \
   FWASI_RIGHT_FD_SYNC | FWASI_RIGHT_FD_WRITE | FWASI_RIGHT_FD_FILESTAT_GET |                   \
   FWASI_RIGHT_POLL_FD_READWRITE)

void* fwasi_alloc(fwasi* w, size_t size);
void* fwasi_zalloc(fwasi* w, size_t count, size_t size);
void* fwasi_realloc(fwasi* w, void* block, size_t size);
void fwasi_free(fwasi* w, void* block);

/* The slot of guest descriptor `fd` when it is open and holds every right
 * in `rights`; else null with *error EBADF or ENOTCAPABLE. */
fwasi_fd* fwasi_fd_get(fwasi* w, uint32_t fd, uint64_t rights, fwasi_errno* error);
/* Puts an open host descriptor into the lowest free slot. */
fwasi_errno fwasi_fd_insert(fwasi* w, int host, uint8_t type, uint64_t base, uint64_t inheriting,
                            uint32_t* fd);
/* The guest's file type of a host file, and the rights such a descriptor
 * can hold at most. */
uint8_t fwasi_filetype_of(const struct stat* st);
uint8_t fwasi_filetype_of_fd(int host, const struct stat* st);
uint64_t fwasi_max_rights(int host, uint8_t type);
void fwasi_filestat_from(const struct stat* st, fwasi_filestat* out);
/* The two times of futimens and utimensat from the guest's times and
 * flags; EINVAL for a contradiction (a time given and "now" both). */
fwasi_errno fwasi_times_from(uint64_t atim, uint64_t mtim, uint16_t flags, struct timespec* ts);

/* The error of the host errno value at hand. */
#define FWASI_HOST_ERROR() fwasi_errno_from_host(errno)

#endif /* FESK_WASI_INTERNAL_H */
