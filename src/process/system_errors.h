// Error objects from system codes: the one shape in which a failed system
// call reaches script. An Error whose message names the failure, with the
// properties errno, code (the symbolic name), syscall, path and dest.
//
//   MakeUvError     "ENOENT: no such file or directory, open 'a.txt'"
//                   errno = libuv's negative code, code, syscall, path, dest
//                   ("'a' -> 'b'" when both paths are given)
//   MakeErrnoError  "ENOENT, No such file or directory 'a.txt'"
//                   errno = the positive errno value, code, path, syscall
//   MakeSystemError "No such file or directory 'a.txt'"
//                   errno, path, syscall; no code and no name in the message
//
// Easy to get wrong: the message comes from the code when the caller gives
// none, and paths are UTF-8 texts shown as they are. Every builder needs the
// isolate's environment (a caller without one is a fault of the runtime).
#ifndef FESK_PROCESS_SYSTEM_ERRORS_H_
#define FESK_PROCESS_SYSTEM_ERRORS_H_

#include <cstddef>

#include "engine/engine.h"

namespace fesk {

// `syscall` is required; `message` may be null or empty (libuv's message
// for the code), `path` and `dest` may be null.
engine::Local<engine::Value> MakeUvError(engine::Isolate* isolate, int code, const char* syscall,
                                         const char* message = nullptr,
                                         const char* path = nullptr, const char* dest = nullptr);
// `errnum` is an errno value; null or empty texts are left out (the message
// then is the C library's text for the value).
engine::Local<engine::Value> MakeErrnoError(engine::Isolate* isolate, int errnum,
                                            const char* syscall = nullptr,
                                            const char* message = nullptr,
                                            const char* path = nullptr);
// Like MakeErrnoError without the symbolic name: for failures reported by
// their system text only.
engine::Local<engine::Value> MakeSystemError(engine::Isolate* isolate, int errnum,
                                             const char* syscall = nullptr,
                                             const char* message = nullptr,
                                             const char* path = nullptr);

// libuv's list of error codes, in its order: the one table the builders
// above, the uv binding's constants and its error map read.
struct UvErrorEntry {
  int code;
  const char* name;
  const char* message;
};
extern const UvErrorEntry kUvErrors[];
extern const size_t kUvErrorCount;
// The entry of `code`, or one named UNKNOWN for a code the list lacks.
const UvErrorEntry& FindUvError(int code);

// The C library's symbolic name of an errno value ("ENOENT"), or "" for a
// value without one.
const char* ErrnoName(int errnum);

}  // namespace fesk

#endif  // FESK_PROCESS_SYSTEM_ERRORS_H_
