#ifndef FESK_NET_READ_BUFFER_H_
#define FESK_NET_READ_BUFFER_H_

#include <uv.h>

#include <cstddef>

namespace fesk {

class Environment;

// A buffer for libuv to read into: the environment's spare read store when
// it has the size asked for, else a new one, tracked until the read gives it
// back. No memory gives an empty buffer, which libuv reports as UV_ENOBUFS.
uv_buf_t AllocateReadBuffer(Environment* env, size_t suggested_size);

}  // namespace fesk

#endif  // FESK_NET_READ_BUFFER_H_
