/* The descriptor calls (fd_*) and the socket calls (sock_*).
 *
 * Each call looks its descriptor up with the rights it needs first, so a
 * descriptor without them answers ENOTCAPABLE before anything reaches the
 * host. Directory listings are stateless: the cookie is the host's offset of
 * the next entry, so every fd_readdir seeks to it and reads from there, and an
 * entry cut off at the end of the buffer is read again by the next call. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stddef.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include "wasi_internal.h"

/* Host vectors are handed to readv and writev as they are. */
_Static_assert(sizeof(fwasi_iovec) == sizeof(struct iovec), "iovec size");
_Static_assert(offsetof(fwasi_iovec, buf) == offsetof(struct iovec, iov_base), "iovec base");
_Static_assert(offsetof(fwasi_iovec, len) == offsetof(struct iovec, iov_len), "iovec length");

/* How many of `count` vectors one host call takes: at most IOV_MAX, and no
 * more than a 32-bit count of bytes can report. A shorter transfer is what
 * the guest must expect of any read or write. */
static int vector_count(const fwasi_iovec* iovs, uint32_t count) {
  uint64_t total = 0;
  uint32_t n = 0;
  while (n < count && n < IOV_MAX) {
    total += iovs[n].len;
    if (total > UINT32_MAX) break;
    n++;
  }
  if (n == 0 && count > 0) return 1; /* one vector alone always fits */
  return (int)n;
}

static fwasi_errno transfer_done(ssize_t n, uint32_t* count) {
  if (n < 0) return FWASI_HOST_ERROR();
  *count = (uint32_t)n;
  return FWASI_ESUCCESS;
}

static fwasi_errno host_offset(uint64_t offset, off_t* out) {
  if (offset > INT64_MAX) return FWASI_EINVAL;
  *out = (off_t)offset;
  return FWASI_ESUCCESS;
}

fwasi_errno fwasi_fd_read(fwasi* w, uint32_t fd, const fwasi_iovec* iovs, uint32_t count,
                          uint32_t* nread) {
  fwasi_errno error;
  fwasi_fd* entry = fwasi_fd_get(w, fd, FWASI_RIGHT_FD_READ, &error);
  if (entry == NULL) return error;
  return transfer_done(readv(entry->host, (const struct iovec*)iovs, vector_count(iovs, count)),
                       nread);
}

fwasi_errno fwasi_fd_write(fwasi* w, uint32_t fd, const fwasi_iovec* iovs, uint32_t count,
                           uint32_t* nwritten) {
  fwasi_errno error;
  fwasi_fd* entry = fwasi_fd_get(w, fd, FWASI_RIGHT_FD_WRITE, &error);
  if (entry == NULL) return error;
  return transfer_done(writev(entry->host, (const struct iovec*)iovs, vector_count(iovs, count)),
                       nwritten);
}

fwasi_errno fwasi_fd_pread(fwasi* w, uint32_t fd, const fwasi_iovec* iovs, uint32_t count,
                           uint64_t offset, uint32_t* nread) {
  fwasi_errno error;
  off_t at;
  fwasi_fd* entry = fwasi_fd_get(w, fd, FWASI_RIGHT_FD_READ | FWASI_RIGHT_FD_SEEK, &error);
  if (entry == NULL) return error;
  if ((error = host_offset(offset, &at)) != FWASI_ESUCCESS) return error;
  return transfer_done(
      preadv(entry->host, (const struct iovec*)iovs, vector_count(iovs, count), at), nread);
}

fwasi_errno fwasi_fd_pwrite(fwasi* w, uint32_t fd, const fwasi_iovec* iovs, uint32_t count,
                            uint64_t offset, uint32_t* nwritten) {
  fwasi_errno error;
  off_t at;
  fwasi_fd* entry = fwasi_fd_get(w, fd, FWASI_RIGHT_FD_WRITE | FWASI_RIGHT_FD_SEEK, &error);
  if (entry == NULL) return error;
  if ((error = host_offset(offset, &at)) != FWASI_ESUCCESS) return error;
  return transfer_done(
      pwritev(entry->host, (const struct iovec*)iovs, vector_count(iovs, count), at), nwritten);
}

fwasi_errno fwasi_fd_seek(fwasi* w, uint32_t fd, int64_t offset, uint8_t whence,
                          uint64_t* new_offset) {
  int host_whence;
  switch (whence) {
    case FWASI_WHENCE_SET:
      host_whence = SEEK_SET;
      break;
    case FWASI_WHENCE_CUR:
      host_whence = SEEK_CUR;
      break;
    case FWASI_WHENCE_END:
      host_whence = SEEK_END;
      break;
    default:
      return FWASI_EINVAL;
  }
  fwasi_errno error;
  fwasi_fd* entry = fwasi_fd_get(w, fd, 0, &error);
  if (entry == NULL) return error;
  /* Asking where one is needs only the right to tell. */
  int telling = offset == 0 && whence == FWASI_WHENCE_CUR &&
                (entry->rights_base & FWASI_RIGHT_FD_TELL) != 0;
  if (!telling && (entry->rights_base & FWASI_RIGHT_FD_SEEK) == 0) return FWASI_ENOTCAPABLE;
  off_t at = lseek(entry->host, (off_t)offset, host_whence);
  if (at < 0) return FWASI_HOST_ERROR();
  *new_offset = (uint64_t)at;
  return FWASI_ESUCCESS;
}

fwasi_errno fwasi_fd_tell(fwasi* w, uint32_t fd, uint64_t* offset) {
  fwasi_errno error;
  fwasi_fd* entry = fwasi_fd_get(w, fd, FWASI_RIGHT_FD_TELL, &error);
  if (entry == NULL) return error;
  off_t at = lseek(entry->host, 0, SEEK_CUR);
  if (at < 0) return FWASI_HOST_ERROR();
  *offset = (uint64_t)at;
  return FWASI_ESUCCESS;
}

fwasi_errno fwasi_fd_close(fwasi* w, uint32_t fd) {
  fwasi_errno error;
  fwasi_fd* entry = fwasi_fd_get(w, fd, 0, &error);
  if (entry == NULL) return error;
  int host = entry->host;
  fwasi_free(w, entry->preopen_name);
  memset(entry, 0, sizeof *entry);
  entry->host = -1;
  /* The slot is free whatever close says: the descriptor is gone either way
   * on this platform. */
  if (close(host) != 0 && errno != EINTR) return FWASI_HOST_ERROR();
  return FWASI_ESUCCESS;
}

fwasi_errno fwasi_fd_renumber(fwasi* w, uint32_t from, uint32_t to) {
  fwasi_errno error;
  fwasi_fd* source = fwasi_fd_get(w, from, 0, &error);
  if (source == NULL) return error;
  fwasi_fd* target = fwasi_fd_get(w, to, 0, &error);
  if (target == NULL) return error;
  if (from == to) return FWASI_ESUCCESS;
  close(target->host);
  fwasi_free(w, target->preopen_name);
  *target = *source;
  memset(source, 0, sizeof *source);
  source->host = -1;
  return FWASI_ESUCCESS;
}

fwasi_errno fwasi_fd_sync(fwasi* w, uint32_t fd) {
  fwasi_errno error;
  fwasi_fd* entry = fwasi_fd_get(w, fd, FWASI_RIGHT_FD_SYNC, &error);
  if (entry == NULL) return error;
  return fsync(entry->host) == 0 ? FWASI_ESUCCESS : FWASI_HOST_ERROR();
}

fwasi_errno fwasi_fd_datasync(fwasi* w, uint32_t fd) {
  fwasi_errno error;
  fwasi_fd* entry = fwasi_fd_get(w, fd, FWASI_RIGHT_FD_DATASYNC, &error);
  if (entry == NULL) return error;
  return fdatasync(entry->host) == 0 ? FWASI_ESUCCESS : FWASI_HOST_ERROR();
}

fwasi_errno fwasi_fd_advise(fwasi* w, uint32_t fd, uint64_t offset, uint64_t length,
                            uint8_t advice) {
  static const int kAdvice[] = {POSIX_FADV_NORMAL,   POSIX_FADV_SEQUENTIAL, POSIX_FADV_RANDOM,
                                POSIX_FADV_WILLNEED, POSIX_FADV_DONTNEED,   POSIX_FADV_NOREUSE};
  fwasi_errno error;
  off_t at, size;
  fwasi_fd* entry = fwasi_fd_get(w, fd, FWASI_RIGHT_FD_ADVISE, &error);
  if (entry == NULL) return error;
  if (advice >= sizeof kAdvice / sizeof kAdvice[0]) return FWASI_EINVAL;
  if ((error = host_offset(offset, &at)) != FWASI_ESUCCESS ||
      (error = host_offset(length, &size)) != FWASI_ESUCCESS) {
    return error;
  }
  return fwasi_errno_from_host(posix_fadvise(entry->host, at, size, kAdvice[advice]));
}

fwasi_errno fwasi_fd_allocate(fwasi* w, uint32_t fd, uint64_t offset, uint64_t length) {
  fwasi_errno error;
  off_t at, size;
  fwasi_fd* entry = fwasi_fd_get(w, fd, FWASI_RIGHT_FD_ALLOCATE, &error);
  if (entry == NULL) return error;
  if ((error = host_offset(offset, &at)) != FWASI_ESUCCESS ||
      (error = host_offset(length, &size)) != FWASI_ESUCCESS) {
    return error;
  }
  return fwasi_errno_from_host(posix_fallocate(entry->host, at, size));
}

/* The guest's descriptor flags of host status flags. */
static uint16_t fdflags_of(int status) {
  uint16_t flags = 0;
  if (status & O_APPEND) flags |= FWASI_FDFLAG_APPEND;
  if (status & O_NONBLOCK) flags |= FWASI_FDFLAG_NONBLOCK;
  if ((status & O_SYNC) == O_SYNC) {
    flags |= FWASI_FDFLAG_SYNC;
  } else if (status & O_DSYNC) {
    flags |= FWASI_FDFLAG_DSYNC;
  }
  return flags;
}

fwasi_errno fwasi_fd_fdstat_get(fwasi* w, uint32_t fd, fwasi_fdstat* stat) {
  fwasi_errno error;
  fwasi_fd* entry = fwasi_fd_get(w, fd, 0, &error);
  if (entry == NULL) return error;
  int status = fcntl(entry->host, F_GETFL);
  if (status < 0) return FWASI_HOST_ERROR();
  stat->fs_filetype = entry->type;
  stat->fs_flags = fdflags_of(status);
  stat->fs_rights_base = entry->rights_base;
  stat->fs_rights_inheriting = entry->rights_inheriting;
  return FWASI_ESUCCESS;
}

fwasi_errno fwasi_fd_fdstat_set_flags(fwasi* w, uint32_t fd, uint16_t flags) {
  const uint16_t known = FWASI_FDFLAG_APPEND | FWASI_FDFLAG_DSYNC | FWASI_FDFLAG_NONBLOCK |
                         FWASI_FDFLAG_RSYNC | FWASI_FDFLAG_SYNC;
  const uint16_t sync = FWASI_FDFLAG_DSYNC | FWASI_FDFLAG_RSYNC | FWASI_FDFLAG_SYNC;
  fwasi_errno error;
  fwasi_fd* entry = fwasi_fd_get(w, fd, FWASI_RIGHT_FD_FDSTAT_SET_FLAGS, &error);
  if (entry == NULL) return error;
  if (flags & ~known) return FWASI_EINVAL;
  int status = fcntl(entry->host, F_GETFL);
  if (status < 0) return FWASI_HOST_ERROR();
  /* This platform changes only append and non-blocking on an open
   * descriptor; asking for another synchronisation than the descriptor has
   * is refused rather than ignored. RSYNC counts as SYNC here. */
  uint16_t wanted_sync = flags & sync;
  if (wanted_sync & FWASI_FDFLAG_RSYNC) wanted_sync = FWASI_FDFLAG_SYNC;
  if (wanted_sync & FWASI_FDFLAG_SYNC) wanted_sync = FWASI_FDFLAG_SYNC;
  if (wanted_sync != (fdflags_of(status) & sync)) return FWASI_ENOTSUP;
  status &= ~(O_APPEND | O_NONBLOCK);
  if (flags & FWASI_FDFLAG_APPEND) status |= O_APPEND;
  if (flags & FWASI_FDFLAG_NONBLOCK) status |= O_NONBLOCK;
  return fcntl(entry->host, F_SETFL, status) == 0 ? FWASI_ESUCCESS : FWASI_HOST_ERROR();
}

fwasi_errno fwasi_fd_fdstat_set_rights(fwasi* w, uint32_t fd, uint64_t base,
                                       uint64_t inheriting) {
  fwasi_errno error;
  fwasi_fd* entry = fwasi_fd_get(w, fd, 0, &error);
  if (entry == NULL) return error;
  /* Rights can be dropped, never gained. */
  if ((base & ~entry->rights_base) != 0 || (inheriting & ~entry->rights_inheriting) != 0) {
    return FWASI_ENOTCAPABLE;
  }
  entry->rights_base = base;
  entry->rights_inheriting = inheriting;
  return FWASI_ESUCCESS;
}

fwasi_errno fwasi_fd_filestat_get(fwasi* w, uint32_t fd, fwasi_filestat* stat) {
  fwasi_errno error;
  struct stat st;
  fwasi_fd* entry = fwasi_fd_get(w, fd, FWASI_RIGHT_FD_FILESTAT_GET, &error);
  if (entry == NULL) return error;
  if (fstat(entry->host, &st) != 0) return FWASI_HOST_ERROR();
  fwasi_filestat_from(&st, stat);
  stat->filetype = fwasi_filetype_of_fd(entry->host, &st);
  return FWASI_ESUCCESS;
}

fwasi_errno fwasi_fd_filestat_set_size(fwasi* w, uint32_t fd, uint64_t size) {
  fwasi_errno error;
  off_t length;
  fwasi_fd* entry = fwasi_fd_get(w, fd, FWASI_RIGHT_FD_FILESTAT_SET_SIZE, &error);
  if (entry == NULL) return error;
  if ((error = host_offset(size, &length)) != FWASI_ESUCCESS) return error;
  return ftruncate(entry->host, length) == 0 ? FWASI_ESUCCESS : FWASI_HOST_ERROR();
}

fwasi_errno fwasi_times_from(uint64_t atim, uint64_t mtim, uint16_t flags, struct timespec* ts) {
  const uint16_t known =
      FWASI_FSTFLAG_ATIM | FWASI_FSTFLAG_ATIM_NOW | FWASI_FSTFLAG_MTIM | FWASI_FSTFLAG_MTIM_NOW;
  if ((flags & ~known) != 0 ||
      (flags & (FWASI_FSTFLAG_ATIM | FWASI_FSTFLAG_ATIM_NOW)) ==
          (FWASI_FSTFLAG_ATIM | FWASI_FSTFLAG_ATIM_NOW) ||
      (flags & (FWASI_FSTFLAG_MTIM | FWASI_FSTFLAG_MTIM_NOW)) ==
          (FWASI_FSTFLAG_MTIM | FWASI_FSTFLAG_MTIM_NOW)) {
    return FWASI_EINVAL;
  }
  const uint64_t times[2] = {atim, mtim};
  const uint16_t set[2] = {FWASI_FSTFLAG_ATIM, FWASI_FSTFLAG_MTIM};
  const uint16_t now[2] = {FWASI_FSTFLAG_ATIM_NOW, FWASI_FSTFLAG_MTIM_NOW};
  for (int i = 0; i < 2; i++) {
    if (flags & now[i]) {
      ts[i].tv_sec = 0;
      ts[i].tv_nsec = UTIME_NOW;
    } else if (flags & set[i]) {
      ts[i].tv_sec = (time_t)(times[i] / 1000000000ull);
      ts[i].tv_nsec = (long)(times[i] % 1000000000ull);
    } else {
      ts[i].tv_sec = 0;
      ts[i].tv_nsec = UTIME_OMIT;
    }
  }
  return FWASI_ESUCCESS;
}

fwasi_errno fwasi_fd_filestat_set_times(fwasi* w, uint32_t fd, uint64_t atim, uint64_t mtim,
                                        uint16_t flags) {
  fwasi_errno error;
  struct timespec ts[2];
  fwasi_fd* entry = fwasi_fd_get(w, fd, FWASI_RIGHT_FD_FILESTAT_SET_TIMES, &error);
  if (entry == NULL) return error;
  if ((error = fwasi_times_from(atim, mtim, flags, ts)) != FWASI_ESUCCESS) return error;
  return futimens(entry->host, ts) == 0 ? FWASI_ESUCCESS : FWASI_HOST_ERROR();
}

/* ---- preopens ------------------------------------------------------------ */

static fwasi_fd* preopen_get(fwasi* w, uint32_t fd, fwasi_errno* error) {
  fwasi_fd* entry = fwasi_fd_get(w, fd, 0, error);
  if (entry != NULL && entry->preopen_name == NULL) {
    *error = FWASI_EBADF;
    return NULL;
  }
  return entry;
}

fwasi_errno fwasi_fd_prestat_get(fwasi* w, uint32_t fd, fwasi_prestat* stat) {
  fwasi_errno error;
  fwasi_fd* entry = preopen_get(w, fd, &error);
  if (entry == NULL) return error;
  stat->tag = FWASI_PREOPENTYPE_DIR;
  stat->name_len = entry->preopen_name_len;
  return FWASI_ESUCCESS;
}

fwasi_errno fwasi_fd_prestat_dir_name(fwasi* w, uint32_t fd, char* path, uint32_t length) {
  fwasi_errno error;
  fwasi_fd* entry = preopen_get(w, fd, &error);
  if (entry == NULL) return error;
  if (length < entry->preopen_name_len) return FWASI_ENOBUFS;
  memcpy(path, entry->preopen_name, entry->preopen_name_len);
  return FWASI_ESUCCESS;
}

/* ---- directory listings -------------------------------------------------- */

struct host_dirent {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

static uint8_t filetype_of_dirent(int dir, const struct host_dirent* entry) {
  switch (entry->d_type) {
    case DT_REG:
      return FWASI_FILETYPE_REGULAR_FILE;
    case DT_DIR:
      return FWASI_FILETYPE_DIRECTORY;
    case DT_LNK:
      return FWASI_FILETYPE_SYMBOLIC_LINK;
    case DT_CHR:
      return FWASI_FILETYPE_CHARACTER_DEVICE;
    case DT_BLK:
      return FWASI_FILETYPE_BLOCK_DEVICE;
    case DT_SOCK:
      return FWASI_FILETYPE_SOCKET_STREAM;
    case DT_UNKNOWN: {
      /* Some file systems leave the type to a lookup. */
      struct stat st;
      if (fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        return fwasi_filetype_of(&st);
      }
      return FWASI_FILETYPE_UNKNOWN;
    }
    default:
      return FWASI_FILETYPE_UNKNOWN;
  }
}

/* Appends as much of `bytes` as fits; false once the buffer is full. */
static int put_bytes(uint8_t* buf, uint32_t length, uint32_t* used, const void* bytes,
                     uint32_t size) {
  uint32_t room = length - *used;
  uint32_t n = size < room ? size : room;
  memcpy(buf + *used, bytes, n);
  *used += n;
  return n == size;
}

fwasi_errno fwasi_fd_readdir(fwasi* w, uint32_t fd, uint8_t* buf, uint32_t length,
                             uint64_t cookie, uint32_t* used_out) {
  fwasi_errno error;
  off_t at;
  fwasi_fd* entry = fwasi_fd_get(w, fd, FWASI_RIGHT_FD_READDIR, &error);
  if (entry == NULL) return error;
  if ((error = host_offset(cookie, &at)) != FWASI_ESUCCESS) return error;
  if (lseek(entry->host, at, SEEK_SET) < 0) return FWASI_HOST_ERROR();
  union {
    struct host_dirent first;
    uint8_t bytes[8192];
  } chunk;
  uint32_t used = 0;
  while (used < length) {
    long n = syscall(SYS_getdents64, entry->host, chunk.bytes, sizeof chunk.bytes);
    if (n < 0) return FWASI_HOST_ERROR();
    if (n == 0) break;
    for (long at_byte = 0; at_byte < n;) {
      const struct host_dirent* record = (const struct host_dirent*)(chunk.bytes + at_byte);
      at_byte += record->d_reclen;
      uint32_t name_len = (uint32_t)strlen(record->d_name);
      uint8_t header[FWASI_SIZE_DIRENT];
      memset(header, 0, sizeof header);
      fwasi_write_u64(header, 0, (uint64_t)record->d_off);
      fwasi_write_u64(header, 8, record->d_ino);
      fwasi_write_u32(header, 16, name_len);
      header[20] = filetype_of_dirent(entry->host, record);
      if (!put_bytes(buf, length, &used, header, sizeof header) ||
          !put_bytes(buf, length, &used, record->d_name, name_len)) {
        /* Cut off: a full buffer tells the guest to ask again. */
        *used_out = used;
        return FWASI_ESUCCESS;
      }
    }
  }
  *used_out = used;
  return FWASI_ESUCCESS;
}

/* ---- sockets ------------------------------------------------------------- */

static fwasi_fd* socket_get(fwasi* w, uint32_t fd, uint64_t rights, fwasi_errno* error) {
  fwasi_fd* entry = fwasi_fd_get(w, fd, 0, error);
  if (entry == NULL) return NULL;
  if (entry->type != FWASI_FILETYPE_SOCKET_STREAM && entry->type != FWASI_FILETYPE_SOCKET_DGRAM) {
    *error = FWASI_ENOTSOCK;
    return NULL;
  }
  return fwasi_fd_get(w, fd, rights, error);
}

fwasi_errno fwasi_sock_recv(fwasi* w, uint32_t fd, const fwasi_iovec* iovs, uint32_t count,
                            uint16_t in_flags, uint32_t* nread, uint16_t* out_flags) {
  fwasi_errno error;
  fwasi_fd* entry = socket_get(w, fd, FWASI_RIGHT_FD_READ, &error);
  if (entry == NULL) return error;
  if (in_flags & ~(FWASI_RIFLAG_RECV_PEEK | FWASI_RIFLAG_RECV_WAITALL)) return FWASI_EINVAL;
  struct msghdr message;
  memset(&message, 0, sizeof message);
  message.msg_iov = (struct iovec*)iovs;
  message.msg_iovlen = (size_t)vector_count(iovs, count);
  int flags = 0;
  if (in_flags & FWASI_RIFLAG_RECV_PEEK) flags |= MSG_PEEK;
  if (in_flags & FWASI_RIFLAG_RECV_WAITALL) flags |= MSG_WAITALL;
  ssize_t n = recvmsg(entry->host, &message, flags);
  if (n < 0) return FWASI_HOST_ERROR();
  *nread = (uint32_t)n;
  *out_flags = (message.msg_flags & MSG_TRUNC) ? FWASI_ROFLAG_RECV_DATA_TRUNCATED : 0;
  return FWASI_ESUCCESS;
}

fwasi_errno fwasi_sock_send(fwasi* w, uint32_t fd, const fwasi_iovec* iovs, uint32_t count,
                            uint16_t flags, uint32_t* nwritten) {
  fwasi_errno error;
  fwasi_fd* entry = socket_get(w, fd, FWASI_RIGHT_FD_WRITE, &error);
  if (entry == NULL) return error;
  if (flags != 0) return FWASI_EINVAL; /* the standard defines none */
  struct msghdr message;
  memset(&message, 0, sizeof message);
  message.msg_iov = (struct iovec*)iovs;
  message.msg_iovlen = (size_t)vector_count(iovs, count);
  return transfer_done(sendmsg(entry->host, &message, MSG_NOSIGNAL), nwritten);
}

fwasi_errno fwasi_sock_shutdown(fwasi* w, uint32_t fd, uint8_t how) {
  fwasi_errno error;
  fwasi_fd* entry = socket_get(w, fd, FWASI_RIGHT_SOCK_SHUTDOWN, &error);
  if (entry == NULL) return error;
  int host_how;
  switch (how) {
    case FWASI_SDFLAG_RD:
      host_how = SHUT_RD;
      break;
    case FWASI_SDFLAG_WR:
      host_how = SHUT_WR;
      break;
    case FWASI_SDFLAG_RD | FWASI_SDFLAG_WR:
      host_how = SHUT_RDWR;
      break;
    default:
      return FWASI_EINVAL;
  }
  return shutdown(entry->host, host_how) == 0 ? FWASI_ESUCCESS : FWASI_HOST_ERROR();
}
