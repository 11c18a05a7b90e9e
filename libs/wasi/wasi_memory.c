/* Guest memory: range checks and the standard's records, little-endian,
 * byte by byte so that neither the host's byte order nor the alignment of a
 * guest offset matters. The callers check every range before a write; a
 * write never checks again. */
#include <string.h>

#include "wasi_internal.h"

/* Comparing by subtraction avoids the wrap that offset + length could hit, and the first test
   keeps that subtraction from going below zero. With 65536 bytes of memory and a length of 8,
   offset 65528 passes and 65529 fails; a zero length passes even at offset 65536. */
int fwasi_range_ok(uint32_t offset, size_t memory_length, uint64_t length) {
  return length <= (uint64_t)memory_length && offset <= (uint64_t)memory_length - length;
}

static uint32_t read_u32(const uint8_t* p) {
  /* Each byte is widened before its shift, since a promoted int would overflow when a top byte of
     0x80 or more moves up 24 bits. */
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static uint64_t read_u64(const uint8_t* p) {
  return (uint64_t)read_u32(p) | (uint64_t)read_u32(p + 4) << 32;
}

void fwasi_write_u16(uint8_t* memory, uint32_t offset, uint16_t value) {
  memory[offset] = (uint8_t)value;
  memory[offset + 1] = (uint8_t)(value >> 8);
}

void fwasi_write_u32(uint8_t* memory, uint32_t offset, uint32_t value) {
  for (int i = 0; i < 4; i++) memory[offset + i] = (uint8_t)(value >> (8 * i));
}

void fwasi_write_u64(uint8_t* memory, uint32_t offset, uint64_t value) {
  for (int i = 0; i < 8; i++) memory[offset + i] = (uint8_t)(value >> (8 * i));
}

/* The caller must have checked the record array itself; only the buffers that the records name are
   checked here. The results point straight into guest memory, so they hold only while that memory
   stays where it is. */
fwasi_errno fwasi_read_iovecs(uint8_t* memory, size_t memory_length, uint32_t offset,
                              fwasi_iovec* out, uint32_t count) {
  for (uint32_t i = 0; i < count; i++) {
    const uint8_t* record = memory + offset + (size_t)i * FWASI_SIZE_IOVEC;
    uint32_t buf = read_u32(record);
    uint32_t len = read_u32(record + 4);
    /* One bad buffer fails the whole call, with the earlier entries of out already filled in. */
    if (!fwasi_range_ok(buf, memory_length, len)) return FWASI_EOVERFLOW;
    out[i].buf = memory + buf;
    out[i].len = len;
  }
  return FWASI_ESUCCESS;
}

void fwasi_read_subscription(const uint8_t* memory, uint32_t offset, fwasi_subscription* out) {
  const uint8_t* p = memory + offset;
  /* Clearing first leaves the fields of the kind not chosen at zero. */
  memset(out, 0, sizeof *out);
  out->userdata = read_u64(p);
  out->type = p[8];
  if (out->type == FWASI_EVENTTYPE_CLOCK) {
    out->clock_id = read_u32(p + 16);
    out->timeout = read_u64(p + 24);
    out->precision = read_u64(p + 32);
    out->clock_flags = (uint16_t)(p[40] | p[41] << 8);
  } else {
    out->fd = read_u32(p + 16);
  }
}

/* Every byte of a record is written, padding as zeros, so no stale guest
 * bytes show through. */
void fwasi_write_event(uint8_t* memory, uint32_t offset, const fwasi_event* event) {
  memset(memory + offset, 0, FWASI_SIZE_EVENT);
  fwasi_write_u64(memory, offset, event->userdata);
  fwasi_write_u16(memory, offset + 8, event->error);
  memory[offset + 10] = event->type;
  /* A clock event carries no byte count or flags, so those bytes keep the zeros from the memset. */
  if (event->type != FWASI_EVENTTYPE_CLOCK) {
    fwasi_write_u64(memory, offset + 16, event->nbytes);
    fwasi_write_u16(memory, offset + 24, event->flags);
  }
}

void fwasi_write_fdstat(uint8_t* memory, uint32_t offset, const fwasi_fdstat* stat) {
  memset(memory + offset, 0, FWASI_SIZE_FDSTAT);
  memory[offset] = stat->fs_filetype;
  fwasi_write_u16(memory, offset + 2, stat->fs_flags);
  fwasi_write_u64(memory, offset + 8, stat->fs_rights_base);
  fwasi_write_u64(memory, offset + 16, stat->fs_rights_inheriting);
}

void fwasi_write_filestat(uint8_t* memory, uint32_t offset, const fwasi_filestat* stat) {
  /* The clearing must come before the fields; it covers the gap at bytes 17 to 23, after the
     one-byte file type. */
  memset(memory + offset, 0, FWASI_SIZE_FILESTAT);
  fwasi_write_u64(memory, offset, stat->dev);
  fwasi_write_u64(memory, offset + 8, stat->ino);
  memory[offset + 16] = stat->filetype;
  fwasi_write_u64(memory, offset + 24, stat->nlink);
  fwasi_write_u64(memory, offset + 32, stat->size);
  fwasi_write_u64(memory, offset + 40, stat->atim);
  fwasi_write_u64(memory, offset + 48, stat->mtim);
  fwasi_write_u64(memory, offset + 56, stat->ctim);
}

void fwasi_write_prestat(uint8_t* memory, uint32_t offset, const fwasi_prestat* stat) {
  /* Bytes 1 to 3, between the tag and the name length, stay zero. */
  memset(memory + offset, 0, FWASI_SIZE_PRESTAT);
  memory[offset] = stat->tag;
  fwasi_write_u32(memory, offset + 4, stat->name_len);
}
