// ChunkedBio; see chunked_bio.h. The ring is singly linked and circular:
// the chunks from the read head to the write head hold the data in order,
// the ones after the write head are empty and waiting to be reused.
#include "crypto/chunked_bio.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>

#include "core/environment.h"
#include "core/assert.h"

namespace fesk {

// Stores a byte stream in a circular list of chunks and presents it to OpenSSL as a BIO. Writers
// fill the chunk at write_head_ and move on once it is full; Take consumes at read_head_, resets
// drained chunks and follows behind. length_ counts the unread bytes of the whole ring, and both
// heads are null until a chunk is first needed. ChunkedBioCallbacks turns BIO calls into calls of
// these methods. Code that writes directly calls WritableRegion, fills the region, then calls
// AccountWritten, with no other change to the ring in between.
struct ChunkedBio::Chunk {
  size_t read_pos = 0;
  size_t write_pos = 0;
  size_t capacity = 0;
  Chunk* next = nullptr;
  std::unique_ptr<char[]> data;

  // read_pos <= write_pos <= capacity holds for a chunk, so this cannot wrap below zero.
  size_t unread() const { return write_pos - read_pos; }
  bool full() const { return write_pos == capacity; }
};

ChunkedBio::~ChunkedBio() {
  if (read_head_ == nullptr) return;
  Chunk* chunk = read_head_;
  do {
    // Read before the chunk that stores it is deleted. The loop tests at its end because a lone
    // chunk links to itself.
    Chunk* next = chunk->next;
    FreeChunk(chunk);
    chunk = next;
  } while (chunk != read_head_);
}

ChunkedBio::Chunk* ChunkedBio::NewChunk(size_t capacity) {
  auto* chunk = new Chunk();
  chunk->capacity = capacity;
  chunk->data.reset(new char[capacity]);
  if (env_ != nullptr) {
    // FreeChunk subtracts the same amount, so the environment must stay alive until the last chunk
    // is gone.
    env_->isolate()->AdjustAmountOfExternalAllocatedMemory(static_cast<int64_t>(capacity));
  }
  return chunk;
}

void ChunkedBio::FreeChunk(Chunk* chunk) {
  if (env_ != nullptr) {
    env_->isolate()->AdjustAmountOfExternalAllocatedMemory(-static_cast<int64_t>(chunk->capacity));
  }
  delete chunk;
}

void ChunkedBio::EnsureWriteSpace(size_t hint) {
  // A new chunk is needed only when the write head is full and the next one is the read head or
  // still holds bytes. A partly filled write head is kept even if the hint exceeds its room.
  if (write_head_ != nullptr && !(write_head_->full() && (write_head_->next == read_head_ ||
                                                          write_head_->next->write_pos != 0))) {
    // Room in the write head, or a full one followed by an empty chunk
    // that will be reused.
    return;
  }
  size_t capacity = write_head_ == nullptr ? first_chunk_size_ : kChunkSize;
  // With the default sizes, a first write of 3000 bytes makes a chunk of 3000, not 1024, while a
  // later need for 76 bytes makes one of 16384.
  capacity = std::max(capacity, hint);
  // The hint is one-shot: it sizes the next chunk made and is gone.
  capacity = std::max(capacity, allocation_hint_);
  allocation_hint_ = 0;
  Chunk* chunk = NewChunk(capacity);
  if (write_head_ == nullptr) {
    chunk->next = chunk;
    read_head_ = write_head_ = chunk;
  } else {
    // Linking directly behind the write head keeps the data in order, because that is where the
    // writer goes next.
    chunk->next = write_head_->next;
    write_head_->next = chunk;
  }
}

void ChunkedBio::AdvanceDrainedHead() {
  // A fresh chunk also has equal positions; read_pos != 0 tells a drained one apart.
  while (read_head_->read_pos != 0 && read_head_->read_pos == read_head_->write_pos) {
    read_head_->read_pos = read_head_->write_pos = 0;
    // The read head must not pass the write head. A drained chunk shared by both is simply filled
    // again from its start.
    if (read_head_ == write_head_) break;
    read_head_ = read_head_->next;
  }
}

void ChunkedBio::Append(const char* data, size_t size) {
  EnsureWriteSpace(size);
  while (size > 0) {
    // With 1000 bytes in a 1024-byte chunk, appending 100 copies 24 here and the other 76 into the
    // next chunk.
    const size_t n = std::min(size, write_head_->capacity - write_head_->write_pos);
    memcpy(write_head_->data.get() + write_head_->write_pos, data, n);
    write_head_->write_pos += n;
    length_ += n;
    data += n;
    size -= n;
    // A write that ends exactly at the capacity leaves the write head full; the next Append copies
    // 0 bytes in its first round and then moves on.
    if (size == 0) break;
    CHECK(write_head_->full());
    // Must come before the step to `next`, which could otherwise lead back into unread bytes.
    EnsureWriteSpace(size);
    write_head_ = write_head_->next;
    AdvanceDrainedHead();
  }
}

size_t ChunkedBio::Take(char* out, size_t size) {
  // Limiting to length_ also keeps the loop from touching a null read head.
  const size_t expected = std::min(size, length_);
  size_t taken = 0;
  while (taken < expected) {
    Chunk* chunk = read_head_;
    const size_t n = std::min(chunk->unread(), expected - taken);
    // Every chunk between the read head and the write head holds data.
    CHECK(n > 0);
    if (out != nullptr) memcpy(out + taken, chunk->data.get() + chunk->read_pos, n);
    chunk->read_pos += n;
    taken += n;
    AdvanceDrainedHead();
  }
  length_ -= expected;
  TrimSpareChunks();
  return expected;
}

size_t ChunkedBio::Peek(char* out, size_t size) const {
  size_t copied = 0;
  const Chunk* chunk = read_head_;
  while (copied < size && copied < length_) {
    const size_t n = std::min(chunk->unread(), size - copied);
    memcpy(out + copied, chunk->data.get() + chunk->read_pos, n);
    copied += n;
    if (chunk == write_head_) break;
    chunk = chunk->next;
  }
  return copied;
}

void ChunkedBio::TrimSpareChunks() {
  if (write_head_ == nullptr) return;
  Chunk* child = write_head_->next;
  // Either the ring has a single chunk or no spare lies between the write head and the read head.
  if (child == write_head_ || child == read_head_) return;
  Chunk* cur = child->next;
  if (cur == write_head_ || cur == read_head_) return;
  // In a ring of read, write, a, b, c, the spare a stays, b and c are freed, and a is linked back
  // to read. The spare saves an allocation when the write head next fills up.
  while (cur != read_head_) {
    CHECK(cur != write_head_);
    CHECK_EQ(cur->write_pos, cur->read_pos);
    Chunk* next = cur->next;
    FreeChunk(cur);
    cur = next;
  }
  child->next = read_head_;
}

char* ChunkedBio::ReadableRegion(size_t* size) {
  if (read_head_ == nullptr) {
    *size = 0;
    return nullptr;
  }
  *size = read_head_->unread();
  // Later chunks are not included, so the size can be less than length_.
  return read_head_->data.get() + read_head_->read_pos;
}

size_t ChunkedBio::ReadableRegions(char** regions, size_t* sizes, size_t* count) {
  size_t filled = 0;
  size_t total = 0;
  Chunk* chunk = read_head_;
  while (chunk != nullptr && filled < *count) {
    // The write head may be a fresh chunk with nothing in it yet.
    if (chunk->unread() > 0) {
      regions[filled] = chunk->data.get() + chunk->read_pos;
      sizes[filled] = chunk->unread();
      total += sizes[filled];
      filled++;
    }
    // Chunks past the write head are empty spares, so the walk ends here instead of going round
    // the ring.
    if (chunk == write_head_) break;
    chunk = chunk->next;
  }
  *count = filled;
  return total;
}

char* ChunkedBio::WritableRegion(size_t* size) {
  EnsureWriteSpace(*size);
  const size_t available = write_head_->capacity - write_head_->write_pos;
  // With 24 bytes free, a request for 100 gets 24 and one for 10 gets 10, so callers must go by
  // the returned size.
  if (*size == 0 || *size >= available) *size = available;
  return write_head_->data.get() + write_head_->write_pos;
}

void ChunkedBio::AccountWritten(size_t size) {
  // Counts from the current position, so the write position must not have changed since
  // WritableRegion.
  write_head_->write_pos += size;
  length_ += size;
  CHECK_LE(write_head_->write_pos, write_head_->capacity);
  EnsureWriteSpace(0);
  if (write_head_->full()) {
    write_head_ = write_head_->next;
    AdvanceDrainedHead();
  }
}

void ChunkedBio::Reset() {
  if (read_head_ == nullptr) return;
  Chunk* chunk = read_head_;
  do {
    chunk->read_pos = chunk->write_pos = 0;
    chunk = chunk->next;
  } while (chunk != read_head_);
  // With all positions at 0, the chunks after the head count as spares that writes can reuse.
  write_head_ = read_head_;
  length_ = 0;
}

size_t ChunkedBio::OffsetOfByte(char delimiter, size_t limit) const {
  const size_t max = std::min(limit, length_);
  size_t offset = 0;
  const Chunk* chunk = read_head_;
  while (offset < max) {
    const size_t n = std::min(chunk->unread(), max - offset);
    const char* start = chunk->data.get() + chunk->read_pos;
    const void* found = memchr(start, delimiter, n);
    if (found != nullptr) return offset + (static_cast<const char*>(found) - start);
    offset += n;
    chunk = chunk->next;
  }
  // Not found looks like an offset at the end of the searched range, so the caller has to compare.
  return max;
}

int ChunkedBio::Gets(char* out, int size) {
  if (size <= 0) return 0;
  // One byte stays free for the terminator, so at most size - 1 bytes
  // (the line feed included) are copied and out[size] is never touched.
  const size_t room = static_cast<size_t>(size) - 1;
  size_t count = OffsetOfByte('\n', room);
  // Without a line feed in range, count equals `room` or length_ and stays. For size 5, "abc", a
  // line feed and "def" give 3, then 4; "abcdef" gives 4.
  if (count < room && count < length_) count++;  // the line feed itself
  Take(out, count);
  out[count] = '\0';
  return static_cast<int>(count);
}

size_t ChunkedBio::ChunkCount() const {
  if (read_head_ == nullptr) return 0;
  size_t count = 0;
  const Chunk* chunk = read_head_;
  do {
    count++;
    chunk = chunk->next;
  } while (chunk != read_head_);
  return count;
}

size_t ChunkedBio::TotalCapacity() const {
  if (read_head_ == nullptr) return 0;
  size_t total = 0;
  const Chunk* chunk = read_head_;
  do {
    total += chunk->capacity;
    chunk = chunk->next;
  } while (chunk != read_head_);
  return total;
}

// ---- The BIO method --------------------------------------------------------------------

struct ChunkedBioCallbacks {
  static int Write(BIO* bio, const char* data, int size) {
    // A flag left by an earlier read of an empty BIO would make BIO_should_retry report a stale
    // state.
    BIO_clear_retry_flags(bio);
    if (size <= 0) return 0;
    ChunkedBio::FromBio(bio)->Append(data, static_cast<size_t>(size));
    return size;
  }

  static int Puts(BIO* bio, const char* text) {
    return Write(bio, text, static_cast<int>(strlen(text)));
  }

  static int Read(BIO* bio, char* out, int size) {
    BIO_clear_retry_flags(bio);
    ChunkedBio* self = ChunkedBio::FromBio(bio);
    int read = size <= 0 ? 0 : static_cast<int>(self->Take(out, static_cast<size_t>(size)));
    if (read == 0) {
      // The default of -1 returns -1 with the retry flag set; 0 returns 0 without it, which means
      // end of data.
      read = self->eof_return_;
      if (read != 0) BIO_set_retry_read(bio);
    }
    return read;
  }

  static int Gets(BIO* bio, char* out, int size) { return ChunkedBio::FromBio(bio)->Gets(out, size); }

  static long Ctrl(BIO* bio, int command, long number, void* pointer) {
    ChunkedBio* self = ChunkedBio::FromBio(bio);
    switch (command) {
      case BIO_CTRL_RESET:
        self->Reset();
        return 1;
      case BIO_CTRL_EOF:
        return self->length_ == 0 ? 1 : 0;
      case BIO_CTRL_INFO:
        if (pointer != nullptr) *static_cast<void**>(pointer) = nullptr;
        return static_cast<long>(self->length_);
      case BIO_CTRL_GET_CLOSE:
        return BIO_get_shutdown(bio);
      case BIO_CTRL_SET_CLOSE:
        BIO_set_shutdown(bio, static_cast<int>(number));
        return 1;
      case BIO_CTRL_PENDING:
        // long has 32 bits on some platforms, so a larger length is capped.
        return static_cast<long>(std::min<size_t>(self->length_, LONG_MAX));
      case BIO_CTRL_FLUSH:
      case BIO_CTRL_DUP:
        return 1;
      case BIO_C_SET_BUF_MEM_EOF_RETURN:
        self->eof_return_ = static_cast<int>(number);
        return 1;
      default:
        // Including BIO_C_SET_BUF_MEM and BIO_C_GET_BUF_MEM_PTR: the bytes
        // are not one contiguous buffer.
        return 0;
    }
  }

  static int Create(BIO* bio) {
    BIO_set_data(bio, new ChunkedBio());
    // OpenSSL refuses reads and writes on a BIO that is not marked initialised.
    BIO_set_init(bio, 1);
    return 1;
  }

  static int Destroy(BIO* bio) {
    if (bio == nullptr) return 0;
    // With the close flag cleared through BIO_CTRL_SET_CLOSE, the BIO goes but the object stays.
    if (BIO_get_shutdown(bio) && BIO_get_init(bio) && BIO_get_data(bio) != nullptr) {
      delete static_cast<ChunkedBio*>(BIO_get_data(bio));
      BIO_set_data(bio, nullptr);
    }
    return 1;
  }
};

const BIO_METHOD* ChunkedBio::GetMethod() {
  static BIO_METHOD* method = nullptr;
  static std::once_flag once;
  // Several threads may ask for the first BIO at once; one builds the table and the others wait
  // for it.
  std::call_once(once, [] {
    method = BIO_meth_new(BIO_TYPE_MEM, "fesk chunked buffer");
    CHECK_NOT_NULL(method);
    BIO_meth_set_write(method, ChunkedBioCallbacks::Write);
    BIO_meth_set_read(method, ChunkedBioCallbacks::Read);
    BIO_meth_set_puts(method, ChunkedBioCallbacks::Puts);
    BIO_meth_set_gets(method, ChunkedBioCallbacks::Gets);
    BIO_meth_set_ctrl(method, ChunkedBioCallbacks::Ctrl);
    BIO_meth_set_create(method, ChunkedBioCallbacks::Create);
    BIO_meth_set_destroy(method, ChunkedBioCallbacks::Destroy);
  });
  return method;
}

BioPtr ChunkedBio::New(Environment* env) {
  BioPtr bio(BIO_new(GetMethod()));
  // Set before any chunk exists, so what NewChunk adds to the isolate's count and what FreeChunk
  // subtracts balance out.
  if (bio && env != nullptr) FromBio(bio.get())->env_ = env;
  return bio;
}

BioPtr ChunkedBio::NewWithData(const void* data, size_t size, Environment* env) {
  // BIO_write takes its length as an int.
  if (size > INT_MAX) return nullptr;
  BioPtr bio = New(env);
  if (!bio) return nullptr;
  if (size != 0 && BIO_write(bio.get(), data, static_cast<int>(size)) != static_cast<int>(size)) {
    return nullptr;
  }
  if (BIO_set_mem_eof_return(bio.get(), 0) != 1) return nullptr;
  return bio;
}

ChunkedBio* ChunkedBio::FromBio(BIO* bio) {
  // The cast is unchecked, so the BIO must come from GetMethod(); the check below catches only a
  // missing object.
  auto* self = static_cast<ChunkedBio*>(BIO_get_data(bio));
  CHECK_NOT_NULL(self);
  return self;
}

}  // namespace fesk
