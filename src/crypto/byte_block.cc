// ByteBlock and BufferSourceContents; see byte_block.h.
#include "crypto/byte_block.h"

#include <openssl/buffer.h>
#include <openssl/crypto.h>

#include <cstring>
#include <utility>

#include "core/assert.h"
#include "core/environment.h"
#include "encoding/buffer_helpers.h"
#include "encoding/byte_encoding.h"

namespace fesk {

// Carries bytes between script values, OpenSSL and engine buffers while tracking who must free
// them. The From functions build a block that either owns an OPENSSL_malloc copy (owned_ set) or
// only points at bytes (owned_ null), with source_ holding the borrow when a script value owns
// them. Release, run by the destructor and by move assignment, clears and frees owned bytes and
// drops the borrow. ToArrayBuffer and ToBuffer pass owned bytes on to the engine and refuse a
// non-empty borrowed block. A failed allocation ends in a CHECK, not in an empty block.
BufferSourceContents::BufferSourceContents(engine::Isolate* isolate,
                                           engine::Local<engine::Value> value) {
  CHECK(IsBufferSource(value));
  if (value->IsSharedArrayBuffer()) {
    // Shared memory never moves: holding the buffer is enough.
    engine::Local<engine::SharedArrayBuffer> buffer = value.As<engine::SharedArrayBuffer>();
    shared_.Reset(isolate, buffer);
    size_ = buffer->ByteLength();
    // For zero bytes data_ keeps its default, the address of zero_ inside this object.
    if (size_ != 0) data_ = static_cast<uint8_t*>(buffer->Data());
    return;
  }
  if (value->IsArrayBufferView()) {
    borrow_.emplace(isolate, value.As<engine::ArrayBufferView>());
  } else {
    borrow_.emplace(isolate, value.As<engine::ArrayBuffer>());
  }
  size_ = borrow_->length();
  if (size_ != 0) data_ = borrow_->data();
}

void BufferSourceContents::WriteBack(size_t offset, size_t size) {
  if (borrow_) borrow_->WriteBack(offset, size);
}

ByteBlock BufferSourceContents::ToByteBlock() const {
  // OPENSSL_malloc(0) returns null, which the check below would take for a failed allocation.
  if (size_ == 0) return ByteBlock();
  void* copy = OPENSSL_malloc(size_);
  CHECK_NOT_NULL(copy);
  memcpy(copy, data_, size_);
  return ByteBlock::Allocated(copy, size_);
}

ByteBlock::ByteBlock(ByteBlock&& other) noexcept
    : data_(other.data_), owned_(other.owned_), size_(other.size_),
      source_(std::move(other.source_)) {
  // Clearing owned_ prevents a double free. data_ and size_ of the moved-from block keep their old
  // values, so it should only be assigned to or destroyed.
  other.owned_ = nullptr;
}

ByteBlock& ByteBlock::operator=(ByteBlock&& other) noexcept {
  if (this == &other) return *this;
  // Must run while size_ still holds the old length, which is the number of bytes cleared.
  Release();
  data_ = other.data_;
  owned_ = other.owned_;
  size_ = other.size_;
  source_ = std::move(other.source_);
  other.owned_ = nullptr;
  return *this;
}

void ByteBlock::Release() {
  if (owned_ != nullptr) OPENSSL_clear_free(owned_, size_);
  owned_ = nullptr;
  source_.reset();
}

ByteBlock ByteBlock::Allocated(void* data, size_t size) {
  ByteBlock block;
  block.owned_ = static_cast<uint8_t*>(data);
  block.data_ = block.owned_;
  block.size_ = size;
  return block;
}

ByteBlock ByteBlock::Foreign(const void* data, size_t size) {
  ByteBlock block;
  block.data_ = static_cast<const uint8_t*>(data);
  block.size_ = size;
  return block;
}

ByteBlock ByteBlock::FromBufferSource(engine::Isolate* isolate,
                                      engine::Local<engine::Value> value, bool copy) {
  // Kept on the heap because the contents' data_ may point at their own zero_, whose address must
  // not change when the block is moved.
  auto contents = std::make_shared<BufferSourceContents>(isolate, value);
  if (!copy) {
    ByteBlock block = Foreign(contents->data(), contents->size());
    block.source_ = std::move(contents);
    return block;
  }
  const size_t size = contents->size();
  // An empty copy has a null data(), while an empty borrowed block points at zero_.
  if (size == 0) return ByteBlock();
  auto* bytes = static_cast<uint8_t*>(OPENSSL_malloc(size + 1));
  CHECK_NOT_NULL(bytes);
  memcpy(bytes, contents->data(), size);
  // For 5 bytes, 6 are allocated and size() says 5; the sixth is this zero.
  bytes[size] = 0;
  return Allocated(bytes, size);
}

ByteBlock ByteBlock::FromUtf8(engine::Isolate* isolate, engine::Local<engine::Value> value,
                              bool terminate) {
  CHECK(value->IsString());
  engine::Local<engine::String> string = value.As<engine::String>();
  const size_t length = static_cast<size_t>(string->Utf8Length(isolate));
  // "abc" gives 3, or 4 with the terminator; an empty string with `terminate` still allocates 1
  // byte.
  const size_t size = length + (terminate ? 1 : 0);
  if (size == 0) return ByteBlock();
  auto* bytes = static_cast<char*>(OPENSSL_malloc(size));
  CHECK_NOT_NULL(bytes);
  // Without `terminate` the allocation has room for exactly `length` bytes, so the engine must not
  // add a terminator of its own.
  string->WriteUtf8(isolate, bytes, static_cast<int>(length), nullptr,
                    engine::String::NO_NULL_TERMINATION | engine::String::REPLACE_INVALID_UTF8);
  if (terminate) bytes[length] = '\0';
  return Allocated(bytes, size);
}

ByteBlock ByteBlock::FromStringOrBuffer(engine::Isolate* isolate,
                                        engine::Local<engine::Value> value) {
  // The result is borrowed here but owned for a string, so callers cannot count on
  // writable_data().
  if (BufferSourceContents::IsBufferSource(value)) return FromBufferSource(isolate, value, false);
  return FromUtf8(isolate, value, false);
}

ByteBlock ByteBlock::FromEncodedString(engine::Isolate* isolate,
                                       engine::Local<engine::Value> value, ByteEncoding encoding) {
  CHECK(value->IsString());
  size_t needed;
  if (!EncodedSize(isolate, value, encoding).To(&needed) || needed == 0) return ByteBlock();
  auto* bytes = static_cast<char*>(OPENSSL_malloc(needed));
  CHECK_NOT_NULL(bytes);
  const size_t written =
      WriteString(isolate, bytes, needed, value.As<engine::String>(), encoding);
  // `needed` is an upper limit: with 8 bytes reserved and 6 written, the block ends up with size
  // 6.
  CHECK_LE(written, needed);
  if (written == 0) {
    OPENSSL_clear_free(bytes, needed);
    return ByteBlock();
  }
  ByteBlock block = Allocated(bytes, needed);
  block.size_ = written;
  // OPENSSL_clear_free clears `size_` bytes; the rest was never written.
  return block;
}

ByteBlock ByteBlock::FromMemoryBio(BIO* bio) {
  CHECK_NOT_NULL(bio);
  BUF_MEM* memory = nullptr;
  BIO_get_mem_ptr(bio, &memory);
  // `memory` stays null for a BIO that refuses the request, as a ChunkedBio does, so such a BIO
  // gives an empty block whatever it holds.
  if (memory == nullptr || memory->length == 0) return ByteBlock();
  void* copy = OPENSSL_malloc(memory->length);
  CHECK_NOT_NULL(copy);
  memcpy(copy, memory->data, memory->length);
  return Allocated(copy, memory->length);
}

uint8_t* ByteBlock::writable_data() const {
  CHECK(owned_ != nullptr || size_ == 0);
  return owned_;
}

namespace {

void FreeOwnedBytes(void* data, size_t length, void*) { OPENSSL_clear_free(data, length); }

}  // namespace

engine::MaybeLocal<engine::ArrayBuffer> ByteBlock::ToArrayBuffer(engine::Isolate* isolate) {
  CHECK(owned_ != nullptr || size_ == 0);
  std::unique_ptr<engine::BackingStore> store;
  if (owned_ == nullptr) {
    store = engine::ArrayBuffer::NewBackingStore(nullptr, 0, engine::BackingStore::EmptyDeleter,
                                                 nullptr);
  } else {
    store = engine::ArrayBuffer::NewBackingStore(owned_, size_, FreeOwnedBytes, nullptr);
  }
  CHECK(store);
  // The store frees the bytes from here on, whatever happens to the buffer.
  owned_ = nullptr;
  data_ = nullptr;
  // A second call finds an empty block and makes a zero-length buffer.
  size_ = 0;
  source_.reset();
  return engine::ArrayBuffer::New(isolate, std::move(store));
}

engine::MaybeLocal<engine::Uint8Array> ByteBlock::ToBuffer(Environment* env) {
  // Read first, because ToArrayBuffer sets size_ to 0.
  const size_t size = size_;
  engine::Local<engine::ArrayBuffer> buffer;
  if (!ToArrayBuffer(env->isolate()).ToLocal(&buffer)) return {};
  return BufferFromArrayBuffer(env, buffer, 0, size);
}

}  // namespace fesk
