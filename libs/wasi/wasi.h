/* fesk's WebAssembly System Interface library (snapshot preview 1): one
 * instance is one guest's view of the host: its arguments, environment
 * strings, standard descriptors and preopened directories, and the
 * descriptors it opens under them. One function per system call returns the
 * standard's 16-bit error number; helpers check guest-memory ranges and read
 * and write the standard's records there, little-endian.
 *
 * This library is the sandbox boundary. Every path a guest names is resolved
 * beneath the directory descriptor it is relative to, never through the host's
 * own name lookup of the whole path: an absolute path, a ".." that climbs out,
 * or a symbolic link whose target leaves the directory answers ENOTCAPABLE.
 * Rights are checked on every descriptor, a descriptor opened through a
 * directory inherits no more than that directory allows, and rights can only
 * ever be dropped.
 *
 * Easy to get wrong:
 *  - guest memory is the caller's: pointers given to a call (I/O vectors, path
 *    text, output buffers) are used during the call only, never kept;
 *  - every allocation goes through the allocator of the options, also the
 *    small ones a path lookup makes, and destroy gives all of it back;
 *  - proc_exit does not end the process: it records the code and returns, and
 *    the caller unwinds the guest. */
#ifndef FESK_WASI_H
#define FESK_WASI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint16_t fwasi_errno;

/* The standard's error numbers: those with a host errno of the same name,
 * then success and ENOTCAPABLE. */
#define FWASI_HOST_ERRNO_LIST(V)                                                             \
  V(E2BIG, 1) V(EACCES, 2) V(EADDRINUSE, 3) V(EADDRNOTAVAIL, 4)                              \
  V(EAFNOSUPPORT, 5) V(EAGAIN, 6) V(EALREADY, 7) V(EBADF, 8) V(EBADMSG, 9) V(EBUSY, 10)      \
  V(ECANCELED, 11) V(ECHILD, 12) V(ECONNABORTED, 13) V(ECONNREFUSED, 14) V(ECONNRESET, 15)   \
  V(EDEADLK, 16) V(EDESTADDRREQ, 17) V(EDOM, 18) V(EDQUOT, 19) V(EEXIST, 20) V(EFAULT, 21)   \
  V(EFBIG, 22) V(EHOSTUNREACH, 23) V(EIDRM, 24) V(EILSEQ, 25) V(EINPROGRESS, 26)             \
  V(EINTR, 27) V(EINVAL, 28) V(EIO, 29) V(EISCONN, 30) V(EISDIR, 31) V(ELOOP, 32)            \
  V(EMFILE, 33) V(EMLINK, 34) V(EMSGSIZE, 35) V(EMULTIHOP, 36) V(ENAMETOOLONG, 37)           \
  V(ENETDOWN, 38) V(ENETRESET, 39) V(ENETUNREACH, 40) V(ENFILE, 41) V(ENOBUFS, 42)           \
  V(ENODEV, 43) V(ENOENT, 44) V(ENOEXEC, 45) V(ENOLCK, 46) V(ENOLINK, 47) V(ENOMEM, 48)      \
  V(ENOMSG, 49) V(ENOPROTOOPT, 50) V(ENOSPC, 51) V(ENOSYS, 52) V(ENOTCONN, 53)               \
  V(ENOTDIR, 54) V(ENOTEMPTY, 55) V(ENOTRECOVERABLE, 56) V(ENOTSOCK, 57) V(ENOTSUP, 58)      \
  V(ENOTTY, 59) V(ENXIO, 60) V(EOVERFLOW, 61) V(EOWNERDEAD, 62) V(EPERM, 63) V(EPIPE, 64)    \
  V(EPROTO, 65) V(EPROTONOSUPPORT, 66) V(EPROTOTYPE, 67) V(ERANGE, 68) V(EROFS, 69)          \
  V(ESPIPE, 70) V(ESRCH, 71) V(ESTALE, 72) V(ETIMEDOUT, 73) V(ETXTBSY, 74) V(EXDEV, 75)
#define FWASI_ERRNO_LIST(V) V(ESUCCESS, 0) FWASI_HOST_ERRNO_LIST(V) V(ENOTCAPABLE, 76)

enum {
#define FWASI_ERRNO_ENUM(name, value) FWASI_##name = value,
  FWASI_ERRNO_LIST(FWASI_ERRNO_ENUM)
#undef FWASI_ERRNO_ENUM
};

/* Rights (64-bit masks). */
#define FWASI_RIGHT_FD_DATASYNC (1ull << 0)
#define FWASI_RIGHT_FD_READ (1ull << 1)
#define FWASI_RIGHT_FD_SEEK (1ull << 2)
#define FWASI_RIGHT_FD_FDSTAT_SET_FLAGS (1ull << 3)
#define FWASI_RIGHT_FD_SYNC (1ull << 4)
#define FWASI_RIGHT_FD_TELL (1ull << 5)
#define FWASI_RIGHT_FD_WRITE (1ull << 6)
#define FWASI_RIGHT_FD_ADVISE (1ull << 7)
#define FWASI_RIGHT_FD_ALLOCATE (1ull << 8)
#define FWASI_RIGHT_PATH_CREATE_DIRECTORY (1ull << 9)
#define FWASI_RIGHT_PATH_CREATE_FILE (1ull << 10)
#define FWASI_RIGHT_PATH_LINK_SOURCE (1ull << 11)
#define FWASI_RIGHT_PATH_LINK_TARGET (1ull << 12)
#define FWASI_RIGHT_PATH_OPEN (1ull << 13)
#define FWASI_RIGHT_FD_READDIR (1ull << 14)
#define FWASI_RIGHT_PATH_READLINK (1ull << 15)
#define FWASI_RIGHT_PATH_RENAME_SOURCE (1ull << 16)
#define FWASI_RIGHT_PATH_RENAME_TARGET (1ull << 17)
#define FWASI_RIGHT_PATH_FILESTAT_GET (1ull << 18)
#define FWASI_RIGHT_PATH_FILESTAT_SET_SIZE (1ull << 19)
#define FWASI_RIGHT_PATH_FILESTAT_SET_TIMES (1ull << 20)
#define FWASI_RIGHT_FD_FILESTAT_GET (1ull << 21)
#define FWASI_RIGHT_FD_FILESTAT_SET_SIZE (1ull << 22)
#define FWASI_RIGHT_FD_FILESTAT_SET_TIMES (1ull << 23)
#define FWASI_RIGHT_PATH_SYMLINK (1ull << 24)
#define FWASI_RIGHT_PATH_REMOVE_DIRECTORY (1ull << 25)
#define FWASI_RIGHT_PATH_UNLINK_FILE (1ull << 26)
#define FWASI_RIGHT_POLL_FD_READWRITE (1ull << 27)
#define FWASI_RIGHT_SOCK_SHUTDOWN (1ull << 28)
#define FWASI_RIGHT_SOCK_ACCEPT (1ull << 29)
#define FWASI_RIGHTS_ALL ((1ull << 30) - 1)

/* File types. */
enum {
  FWASI_FILETYPE_UNKNOWN = 0,
  FWASI_FILETYPE_BLOCK_DEVICE = 1,
  FWASI_FILETYPE_CHARACTER_DEVICE = 2,
  FWASI_FILETYPE_DIRECTORY = 3,
  FWASI_FILETYPE_REGULAR_FILE = 4,
  FWASI_FILETYPE_SOCKET_DGRAM = 5,
  FWASI_FILETYPE_SOCKET_STREAM = 6,
  FWASI_FILETYPE_SYMBOLIC_LINK = 7
};

/* Descriptor flags (16 bits). */
#define FWASI_FDFLAG_APPEND 0x1
#define FWASI_FDFLAG_DSYNC 0x2
#define FWASI_FDFLAG_NONBLOCK 0x4
#define FWASI_FDFLAG_RSYNC 0x8
#define FWASI_FDFLAG_SYNC 0x10

/* Open flags (16 bits). */
#define FWASI_O_CREAT 0x1
#define FWASI_O_DIRECTORY 0x2
#define FWASI_O_EXCL 0x4
#define FWASI_O_TRUNC 0x8

/* Lookup flags: follow a symbolic link in the last component. */
#define FWASI_LOOKUP_SYMLINK_FOLLOW 0x1

/* Time-setting flags (16 bits). */
#define FWASI_FSTFLAG_ATIM 0x1
#define FWASI_FSTFLAG_ATIM_NOW 0x2
#define FWASI_FSTFLAG_MTIM 0x4
#define FWASI_FSTFLAG_MTIM_NOW 0x8

enum { FWASI_WHENCE_SET = 0, FWASI_WHENCE_CUR = 1, FWASI_WHENCE_END = 2 };

enum {
  FWASI_CLOCK_REALTIME = 0,
  FWASI_CLOCK_MONOTONIC = 1,
  FWASI_CLOCK_PROCESS_CPUTIME_ID = 2,
  FWASI_CLOCK_THREAD_CPUTIME_ID = 3
};

enum { FWASI_EVENTTYPE_CLOCK = 0, FWASI_EVENTTYPE_FD_READ = 1, FWASI_EVENTTYPE_FD_WRITE = 2 };
#define FWASI_EVENT_FD_READWRITE_HANGUP 0x1
#define FWASI_SUBSCRIPTION_CLOCK_ABSTIME 0x1

/* Socket flags. */
#define FWASI_RIFLAG_RECV_PEEK 0x1
#define FWASI_RIFLAG_RECV_WAITALL 0x2
#define FWASI_ROFLAG_RECV_DATA_TRUNCATED 0x1
#define FWASI_SDFLAG_RD 0x1
#define FWASI_SDFLAG_WR 0x2

enum { FWASI_PREOPENTYPE_DIR = 0 };

/* Sizes of the records in guest memory. */
enum {
  FWASI_SIZE_IOVEC = 8,
  FWASI_SIZE_FDSTAT = 24,
  FWASI_SIZE_FILESTAT = 64,
  FWASI_SIZE_PRESTAT = 8,
  FWASI_SIZE_SUBSCRIPTION = 48,
  FWASI_SIZE_EVENT = 32,
  FWASI_SIZE_DIRENT = 24
};

/* Where the instance's memory comes from. Each callback gets `user` last. */
typedef struct fwasi_allocator {
  void* user;
  void* (*allocate)(size_t size, void* user);
  void (*release)(void* block, void* user);
  void* (*zero_allocate)(size_t count, size_t size, void* user);
  void* (*reallocate)(void* block, size_t size, void* user);
} fwasi_allocator;

/* A host directory the guest sees under `guest_path`. */
typedef struct fwasi_preopen {
  const char* guest_path;
  const char* host_path;
} fwasi_preopen;

typedef struct fwasi_options {
  uint32_t fd_table_size; /* descriptors to make room for at first (at least 3) */
  uint32_t preopen_count;
  const fwasi_preopen* preopens;
  uint32_t argc;
  const char* const* argv;
  const char* const* envp; /* ended by a null entry; null for none */
  int32_t in, out, err;    /* host descriptors of the guest's 0, 1 and 2 */
  const fwasi_allocator* allocator; /* null: the C heap */
} fwasi_options;

typedef struct fwasi_fd fwasi_fd;

/* One guest environment. Read-only for callers, but for the four counts. */
typedef struct fwasi {
  uint32_t argc;
  uint32_t argv_buf_size; /* the argument strings, each with its NUL */
  uint32_t envc;
  uint32_t env_buf_size;
  char* argv_buf;
  uint32_t* argv_offsets;
  char* env_buf;
  uint32_t* env_offsets;
  fwasi_fd* fds;
  uint32_t fd_capacity;
  fwasi_allocator allocator;
  /* Path lookups take the kernel's beneath-resolution when it has it, else
   * the component walk; nonzero forces the walk (for tests). */
  int walk_paths;
  uint32_t exit_code;
} fwasi;

/* Host forms of the records. */
typedef struct fwasi_iovec {
  uint8_t* buf;
  size_t len;
} fwasi_iovec;

typedef struct fwasi_fdstat {
  uint8_t fs_filetype;
  uint16_t fs_flags;
  uint64_t fs_rights_base;
  uint64_t fs_rights_inheriting;
} fwasi_fdstat;

typedef struct fwasi_filestat {
  uint64_t dev;
  uint64_t ino;
  uint8_t filetype;
  uint64_t nlink;
  uint64_t size;
  uint64_t atim;
  uint64_t mtim;
  uint64_t ctim;
} fwasi_filestat;

typedef struct fwasi_prestat {
  uint8_t tag;
  uint32_t name_len;
} fwasi_prestat;

typedef struct fwasi_subscription {
  uint64_t userdata;
  uint8_t type;
  /* clock */
  uint32_t clock_id;
  uint64_t timeout;
  uint64_t precision;
  uint16_t clock_flags;
  /* fd_read, fd_write */
  uint32_t fd;
} fwasi_subscription;

typedef struct fwasi_event {
  uint64_t userdata;
  uint16_t error;
  uint8_t type;
  uint64_t nbytes;
  uint16_t flags;
} fwasi_event;

/* Life cycle. */
void fwasi_options_init(fwasi_options* options);
/* On failure the instance holds nothing; destroy may still be called, and
 * every call answers as for an instance with no descriptors. */
fwasi_errno fwasi_init(fwasi* w, const fwasi_options* options);
void fwasi_destroy(fwasi* w);
/* "ENOENT" and so on; "EUNKNOWN" for a number the standard does not have. */
const char* fwasi_errno_name(fwasi_errno error);
/* The error number for a host errno value. */
fwasi_errno fwasi_errno_from_host(int host_errno);

/* Guest memory. A range is inside when offset + length <= memory length,
 * computed in 64 bits; an empty range at the very end is inside. */
int fwasi_range_ok(uint32_t offset, size_t memory_length, uint64_t length);
/* Decodes `count` vectors at `offset` (which the caller checked) into host
 * vectors pointing into the memory; EOVERFLOW when one lies outside it. */
fwasi_errno fwasi_read_iovecs(uint8_t* memory, size_t memory_length, uint32_t offset,
                              fwasi_iovec* out, uint32_t count);
void fwasi_read_subscription(const uint8_t* memory, uint32_t offset, fwasi_subscription* out);
void fwasi_write_event(uint8_t* memory, uint32_t offset, const fwasi_event* event);
void fwasi_write_fdstat(uint8_t* memory, uint32_t offset, const fwasi_fdstat* stat);
void fwasi_write_filestat(uint8_t* memory, uint32_t offset, const fwasi_filestat* stat);
void fwasi_write_prestat(uint8_t* memory, uint32_t offset, const fwasi_prestat* stat);
void fwasi_write_u16(uint8_t* memory, uint32_t offset, uint16_t value);
void fwasi_write_u32(uint8_t* memory, uint32_t offset, uint32_t value);
void fwasi_write_u64(uint8_t* memory, uint32_t offset, uint64_t value);

/* The system calls. Strings and buffers point into guest memory; outputs are
 * host variables, filled only on success. */
fwasi_errno fwasi_args_get(fwasi* w, char** argv, char* buf);
fwasi_errno fwasi_args_sizes_get(fwasi* w, uint32_t* argc, uint32_t* buf_size);
fwasi_errno fwasi_environ_get(fwasi* w, char** environ, char* buf);
fwasi_errno fwasi_environ_sizes_get(fwasi* w, uint32_t* count, uint32_t* buf_size);
fwasi_errno fwasi_clock_res_get(fwasi* w, uint32_t clock_id, uint64_t* resolution);
fwasi_errno fwasi_clock_time_get(fwasi* w, uint32_t clock_id, uint64_t precision,
                                 uint64_t* time);
fwasi_errno fwasi_fd_advise(fwasi* w, uint32_t fd, uint64_t offset, uint64_t length,
                            uint8_t advice);
fwasi_errno fwasi_fd_allocate(fwasi* w, uint32_t fd, uint64_t offset, uint64_t length);
fwasi_errno fwasi_fd_close(fwasi* w, uint32_t fd);
fwasi_errno fwasi_fd_datasync(fwasi* w, uint32_t fd);
fwasi_errno fwasi_fd_fdstat_get(fwasi* w, uint32_t fd, fwasi_fdstat* stat);
fwasi_errno fwasi_fd_fdstat_set_flags(fwasi* w, uint32_t fd, uint16_t flags);
fwasi_errno fwasi_fd_fdstat_set_rights(fwasi* w, uint32_t fd, uint64_t base,
                                       uint64_t inheriting);
fwasi_errno fwasi_fd_filestat_get(fwasi* w, uint32_t fd, fwasi_filestat* stat);
fwasi_errno fwasi_fd_filestat_set_size(fwasi* w, uint32_t fd, uint64_t size);
fwasi_errno fwasi_fd_filestat_set_times(fwasi* w, uint32_t fd, uint64_t atim, uint64_t mtim,
                                        uint16_t flags);
fwasi_errno fwasi_fd_pread(fwasi* w, uint32_t fd, const fwasi_iovec* iovs, uint32_t count,
                           uint64_t offset, uint32_t* nread);
fwasi_errno fwasi_fd_prestat_get(fwasi* w, uint32_t fd, fwasi_prestat* stat);
fwasi_errno fwasi_fd_prestat_dir_name(fwasi* w, uint32_t fd, char* path, uint32_t length);
fwasi_errno fwasi_fd_pwrite(fwasi* w, uint32_t fd, const fwasi_iovec* iovs, uint32_t count,
                            uint64_t offset, uint32_t* nwritten);
fwasi_errno fwasi_fd_read(fwasi* w, uint32_t fd, const fwasi_iovec* iovs, uint32_t count,
                          uint32_t* nread);
fwasi_errno fwasi_fd_readdir(fwasi* w, uint32_t fd, uint8_t* buf, uint32_t length,
                             uint64_t cookie, uint32_t* used);
fwasi_errno fwasi_fd_renumber(fwasi* w, uint32_t from, uint32_t to);
fwasi_errno fwasi_fd_seek(fwasi* w, uint32_t fd, int64_t offset, uint8_t whence,
                          uint64_t* new_offset);
fwasi_errno fwasi_fd_sync(fwasi* w, uint32_t fd);
fwasi_errno fwasi_fd_tell(fwasi* w, uint32_t fd, uint64_t* offset);
fwasi_errno fwasi_fd_write(fwasi* w, uint32_t fd, const fwasi_iovec* iovs, uint32_t count,
                           uint32_t* nwritten);
fwasi_errno fwasi_path_create_directory(fwasi* w, uint32_t fd, const char* path,
                                        uint32_t length);
fwasi_errno fwasi_path_filestat_get(fwasi* w, uint32_t fd, uint32_t flags, const char* path,
                                    uint32_t length, fwasi_filestat* stat);
fwasi_errno fwasi_path_filestat_set_times(fwasi* w, uint32_t fd, uint32_t flags,
                                          const char* path, uint32_t length, uint64_t atim,
                                          uint64_t mtim, uint16_t fst_flags);
fwasi_errno fwasi_path_link(fwasi* w, uint32_t old_fd, uint32_t old_flags, const char* old_path,
                            uint32_t old_length, uint32_t new_fd, const char* new_path,
                            uint32_t new_length);
fwasi_errno fwasi_path_open(fwasi* w, uint32_t dirfd, uint32_t dirflags, const char* path,
                            uint32_t length, uint16_t oflags, uint64_t rights_base,
                            uint64_t rights_inheriting, uint16_t fdflags, uint32_t* fd);
fwasi_errno fwasi_path_readlink(fwasi* w, uint32_t fd, const char* path, uint32_t length,
                                char* buf, uint32_t buf_length, uint32_t* used);
fwasi_errno fwasi_path_remove_directory(fwasi* w, uint32_t fd, const char* path,
                                        uint32_t length);
fwasi_errno fwasi_path_rename(fwasi* w, uint32_t old_fd, const char* old_path,
                              uint32_t old_length, uint32_t new_fd, const char* new_path,
                              uint32_t new_length);
fwasi_errno fwasi_path_symlink(fwasi* w, const char* old_path, uint32_t old_length, uint32_t fd,
                               const char* new_path, uint32_t new_length);
fwasi_errno fwasi_path_unlink_file(fwasi* w, uint32_t fd, const char* path, uint32_t length);
fwasi_errno fwasi_poll_oneoff(fwasi* w, const fwasi_subscription* in, fwasi_event* out,
                              uint32_t count, uint32_t* nevents);
/* Records the code in exit_code and returns: the caller ends the guest. */
fwasi_errno fwasi_proc_exit(fwasi* w, uint32_t code);
fwasi_errno fwasi_proc_raise(fwasi* w, uint8_t signal);
fwasi_errno fwasi_random_get(fwasi* w, uint8_t* buf, uint32_t length);
fwasi_errno fwasi_sched_yield(fwasi* w);
fwasi_errno fwasi_sock_recv(fwasi* w, uint32_t fd, const fwasi_iovec* iovs, uint32_t count,
                            uint16_t in_flags, uint32_t* nread, uint16_t* out_flags);
fwasi_errno fwasi_sock_send(fwasi* w, uint32_t fd, const fwasi_iovec* iovs, uint32_t count,
                            uint16_t flags, uint32_t* nwritten);
fwasi_errno fwasi_sock_shutdown(fwasi* w, uint32_t fd, uint8_t how);

/* The path lookup on its own (what every path call starts with), for tests
 * and the fuzz target: resolves `path` beneath the directory descriptor
 * `dirfd` of the host. On success *parent is a host descriptor of the
 * directory that holds the last component (the caller closes it when
 * *owned), and *name that component (never containing '/', never ".."),
 * to be freed with the instance's allocator. With `follow`, a symbolic
 * link in the last component is followed too. */
fwasi_errno fwasi_resolve(fwasi* w, int dirfd, const char* path, uint32_t length, int follow,
                          int* parent, int* owned, char** name);

#ifdef __cplusplus
}
#endif

#endif /* FESK_WASI_H */
