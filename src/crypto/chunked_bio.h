// ChunkedBio: an OpenSSL BIO over a ring of heap chunks. It is the network
// side of every TLS connection (received bytes are written straight into
// its free space, and outgoing records leave from its chunks without a
// copy) and the read-only source that PEM and DER input is parsed from.
//
// Easy to get wrong:
//  - Bytes never move inside the ring. A region handed out by
//    ReadableRegions stays valid until Take() consumes it, even while more
//    bytes are appended behind it, so an encrypted write can be in flight
//    while OpenSSL keeps writing records.
//  - Reading an empty BIO asks OpenSSL to retry (the default, for network
//    input that has not arrived yet) or reports the end of data (read-only
//    sources): which one is the EOF return, set by
//    BIO_C_SET_BUF_MEM_EOF_RETURN.
//  - Drained chunks are recycled in place; all but one spare empty chunk
//    after the write head are freed when reading catches up.
#ifndef FESK_CRYPTO_CHUNKED_BIO_H_
#define FESK_CRYPTO_CHUNKED_BIO_H_

#include <openssl/bio.h>

#include <cstddef>

#include "crypto/openssl_ptr.h"

namespace fesk {

class Environment;

class ChunkedBio {
 public:
  // Capacity of every chunk after the first, unless a request or the
  // allocation hint asks for more.
  static constexpr size_t kChunkSize = 16384;
  static constexpr size_t kDefaultFirstChunkSize = 1024;

  // The BIO method, made once per process.
  static const BIO_METHOD* GetMethod();
  // A new empty BIO; chunk sizes are reported to `env`'s isolate as
  // external memory when `env` is given.
  static BioPtr New(Environment* env = nullptr);
  // A read-only BIO holding a copy of `data`, which reports the end of data
  // when drained. Null for 2^31 bytes or more.
  static BioPtr NewWithData(const void* data, size_t size, Environment* env = nullptr);
  // The object behind a BIO made with GetMethod().
  static ChunkedBio* FromBio(BIO* bio);

  ChunkedBio() = default;
  ~ChunkedBio();
  ChunkedBio(const ChunkedBio&) = delete;
  ChunkedBio& operator=(const ChunkedBio&) = delete;

  size_t length() const { return length_; }
  void set_first_chunk_size(size_t size) { first_chunk_size_ = size; }
  void set_allocation_hint(size_t size) { allocation_hint_ = size; }
  size_t allocation_hint() const { return allocation_hint_; }
  void set_eof_return(int value) { eof_return_ = value; }

  // Appends bytes (the BIO's write).
  void Append(const char* data, size_t size);
  // Removes up to `size` bytes from the front, copying them to `out` when
  // given; returns how many were removed.
  size_t Take(char* out, size_t size);
  // The unread bytes of the first chunk.
  char* ReadableRegion(size_t* size);
  // Up to *count unread regions in order; *count becomes the number filled
  // and the result is their total size.
  size_t ReadableRegions(char** regions, size_t* sizes, size_t* count);
  // Free space to write into: at least *size bytes when *size is not 0 and
  // a new chunk had to be made, else what the current chunk has left.
  // *size becomes the region's size.
  char* WritableRegion(size_t* size);
  // Records `size` bytes written into the last WritableRegion.
  void AccountWritten(size_t size);
  // Forgets every unread byte, keeping the chunks.
  void Reset();
  // Copies up to `size` bytes from the front into `out` without consuming.
  size_t Peek(char* out, size_t size) const;

  // For tests and memory reports.
  size_t ChunkCount() const;
  size_t TotalCapacity() const;

  // The BIO's gets: a line of at most size - 1 bytes with its line feed,
  // always terminated; 0 for a size of 0 or less.
  int Gets(char* out, int size);

 private:
  struct Chunk;

  Chunk* NewChunk(size_t capacity);
  void FreeChunk(Chunk* chunk);
  void EnsureWriteSpace(size_t hint);
  void AdvanceDrainedHead();
  void TrimSpareChunks();
  size_t OffsetOfByte(char delimiter, size_t limit) const;

  Environment* env_ = nullptr;
  size_t first_chunk_size_ = kDefaultFirstChunkSize;
  size_t length_ = 0;
  size_t allocation_hint_ = 0;
  int eof_return_ = -1;
  Chunk* read_head_ = nullptr;
  Chunk* write_head_ = nullptr;

  friend struct ChunkedBioCallbacks;
};

}  // namespace fesk

#endif  // FESK_CRYPTO_CHUNKED_BIO_H_
