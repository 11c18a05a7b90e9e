#ifndef FESK_NET_READ_BUFFER_H_
#define FESK_NET_READ_BUFFER_H_

#include <uv.h>

#include <cstddef>
#include <memory>

#include "engine/engine.h"

namespace fesk {

class Environment;

// A buffer for libuv to read into: the environment's spare read store when
// it has the size asked for, else a new one, tracked until the read gives it
// back. No memory gives an empty buffer, which libuv reports as UV_ENOBUFS.
uv_buf_t AllocateReadBuffer(Environment* env, size_t suggested_size);

// The first `length` bytes of a completed read's `store` as an ArrayBuffer
// and the offset of those bytes in it. A short read is copied into the
// environment's read pool (the bytes at *offset of the pool's buffer) and
// its store kept as the spare for the next read; a longer one keeps its
// store, shrunk to fit, at offset 0, as the copy would cost more than a new
// store. Empty, with an exception pending, when no buffer could be made.
engine::MaybeLocal<engine::ArrayBuffer> TakeReadBytes(Environment* env,
                                                      std::unique_ptr<engine::BackingStore> store,
                                                      size_t length, size_t* offset);
// The offset TakeReadChunk gives for a chunk that is a Buffer of its own.
constexpr ptrdiff_t kWholeChunk = -1;
// What a stream's read callback gets for a completed read: a read of up to
// 96 bytes as a Buffer of the engine's own, with *offset kWholeChunk, else
// TakeReadBytes' buffer and offset. A slice of the pool costs more to make
// than so short a Buffer (the engine keeps a table of the views of a buffer
// that has several) and the pool's memory is reused only after a full
// collection, so a server answering small requests faulted in fresh pages
// for its pool all the time.
engine::MaybeLocal<engine::Value> TakeReadChunk(Environment* env,
                                               std::unique_ptr<engine::BackingStore> store,
                                               size_t length, ptrdiff_t* offset);
// The same as a Buffer: a short read is a Buffer of the engine's own, which
// costs less to make and to collect than an array over a store.
engine::MaybeLocal<engine::Uint8Array> TakeReadBuffer(Environment* env,
                                                      std::unique_ptr<engine::BackingStore> store,
                                                      size_t length);

}  // namespace fesk

#endif  // FESK_NET_READ_BUFFER_H_
