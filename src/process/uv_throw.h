// Throwing a failed libuv call to script as an Error whose message reads
// "<NAME>: <message>, <syscall> '<path>' -> '<dest>'" and which carries the
// errno, code, syscall, path and dest fields of every libuv error.
#ifndef FESK_PROCESS_UV_THROW_H_
#define FESK_PROCESS_UV_THROW_H_

#include "engine/engine.h"

namespace fesk {

// `error` is a negative libuv code; `path` and `dest` may be null.
void ThrowUvException(engine::Isolate* isolate, int error, const char* syscall,
                      const char* path = nullptr, const char* dest = nullptr);

}  // namespace fesk

#endif  // FESK_PROCESS_UV_THROW_H_
