// libuv errors reported into an object the script passed, for synchronous
// native methods that must not throw: errno (the negative libuv number),
// code (its name), message, and when given path and dest (byte buffers, so
// paths that are not UTF-8 survive) and syscall.
#ifndef FESK_CORE_UV_ERROR_FIELDS_H_
#define FESK_CORE_UV_ERROR_FIELDS_H_

#include "engine/engine.h"

namespace fesk {

// Writes nothing when `target` is not an object or `error` is 0. A null or
// empty message takes libuv's text for the error; null texts are left out.
// The target is the caller's object, which a program may hand in: a write it
// refuses is left out, and one that throws leaves its exception pending.
void SetUvErrorFields(engine::Local<engine::Context> context, engine::Local<engine::Value> target,
                      int error, const char* syscall, const char* message, const char* path,
                      const char* dest);

}  // namespace fesk

#endif  // FESK_CORE_UV_ERROR_FIELDS_H_
