// ByteBlock and BufferSourceContents: how bytes travel through the crypto
// code.
//
// A ByteBlock either owns its bytes (from OPENSSL_malloc; cleared before
// they are freed, because they may be key material) or borrows them. A
// borrowed block made from a script value keeps that value's bytes held
// still for its own life; one made with Foreign does not, and its maker
// keeps the memory alive. A moved-from block owns nothing.
//
// BufferSourceContents holds the bytes of an array buffer, a view or a
// shared array buffer still for its own life, through the engine layer's
// borrow: a buffer that keeps its bytes inside its object (where the
// collector moves them) is read from, and written to, a copy, which
// WriteBack puts back. Its data pointer is never null, also for zero bytes,
// because some OpenSSL calls refuse a null pointer even with length 0.
//
// Easy to get wrong: ToArrayBuffer hands owned bytes to the engine, which
// frees them (cleared) when the buffer goes; a borrowed block cannot be
// handed over, only copied.
#ifndef FESK_CRYPTO_BYTE_BLOCK_H_
#define FESK_CRYPTO_BYTE_BLOCK_H_

#include <openssl/bio.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "encoding/encoding_id.h"
#include "engine/engine.h"

namespace fesk {

class Environment;
class ByteBlock;

class BufferSourceContents {
 public:
  // `value` must be an array buffer, a view or a shared array buffer.
  BufferSourceContents(engine::Isolate* isolate, engine::Local<engine::Value> value);
  BufferSourceContents(const BufferSourceContents&) = delete;
  BufferSourceContents& operator=(const BufferSourceContents&) = delete;

  static bool IsBufferSource(engine::Local<engine::Value> value) {
    return value->IsArrayBufferView() || value->IsArrayBuffer() || value->IsSharedArrayBuffer();
  }

  const uint8_t* data() const { return data_; }
  uint8_t* writable_data() { return data_; }
  size_t size() const { return size_; }
  // Puts the `size` bytes at `offset` written through writable_data() into
  // a buffer that was borrowed as a copy; nothing for the others.
  void WriteBack(size_t offset, size_t size);
  // An owned copy (an empty block for no bytes).
  ByteBlock ToByteBlock() const;

 private:
  uint64_t zero_ = 0;
  uint8_t* data_ = reinterpret_cast<uint8_t*>(&zero_);
  size_t size_ = 0;
  std::optional<engine::BufferBorrow> borrow_;
  engine::Global<engine::SharedArrayBuffer> shared_;
};

class ByteBlock {
 public:
  ByteBlock() = default;
  ~ByteBlock() { Release(); }
  ByteBlock(ByteBlock&& other) noexcept;
  ByteBlock& operator=(ByteBlock&& other) noexcept;
  ByteBlock(const ByteBlock&) = delete;
  ByteBlock& operator=(const ByteBlock&) = delete;

  // Takes bytes from OPENSSL_malloc.
  static ByteBlock Allocated(void* data, size_t size);
  // Borrows memory its caller keeps alive.
  static ByteBlock Foreign(const void* data, size_t size);
  // A buffer source's bytes: an owned copy (with one zero byte after the
  // `size` bytes, for callers that want a C text) or a borrowed view.
  static ByteBlock FromBufferSource(engine::Isolate* isolate, engine::Local<engine::Value> value,
                                    bool copy);
  // A string's UTF-8 bytes, owned; with `terminate` one zero byte more,
  // counted in the size.
  static ByteBlock FromUtf8(engine::Isolate* isolate, engine::Local<engine::Value> value,
                            bool terminate);
  // A buffer source borrowed, a string as UTF-8 without a terminator.
  static ByteBlock FromStringOrBuffer(engine::Isolate* isolate,
                                      engine::Local<engine::Value> value);
  // A string decoded in `encoding`, owned; empty when it decodes to nothing
  // or the conversion threw (the exception stays pending).
  static ByteBlock FromEncodedString(engine::Isolate* isolate, engine::Local<engine::Value> value,
                                     ByteEncoding encoding);
  // An owned copy of a memory BIO's contents.
  static ByteBlock FromMemoryBio(BIO* bio);

  const uint8_t* data() const { return data_; }
  // Only for owned blocks.
  uint8_t* writable_data() const;
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool owned() const { return owned_ != nullptr; }

  // Hands the owned bytes to the engine (freed cleared when the buffer
  // goes); the block is empty afterwards. Empty result, with an exception
  // pending, when no buffer could be made.
  engine::MaybeLocal<engine::ArrayBuffer> ToArrayBuffer(engine::Isolate* isolate);
  // The same as a buffer (the environment's Uint8Array subclass).
  engine::MaybeLocal<engine::Uint8Array> ToBuffer(Environment* env);

 private:
  void Release();

  const uint8_t* data_ = nullptr;
  uint8_t* owned_ = nullptr;
  size_t size_ = 0;
  // What keeps a borrowed script value's bytes still.
  std::shared_ptr<BufferSourceContents> source_;
};

}  // namespace fesk

#endif  // FESK_CRYPTO_BYTE_BLOCK_H_
