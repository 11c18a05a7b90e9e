// What the child-process bindings (asynchronous and synchronous) share in
// turning a script options object into libuv process options: owned UTF-8
// copies of the program, argument and environment texts, and the user and
// group ids.
//
// Easy to get wrong: libuv keeps pointers, not copies, so every text must
// outlive uv_spawn; and a user or group id is the full platform id, never
// cut to a byte (uid 1000 cut to a byte is uid 232, another user).
#ifndef FESK_SUBPROCESS_PROCESS_OPTIONS_H_
#define FESK_SUBPROCESS_PROCESS_OPTIONS_H_

#include <uv.h>

#include <string>
#include <vector>

#include "core/environment.h"
#include "engine/engine.h"

namespace fesk {

// The texts of an array of values, converted with the engine's string
// conversion, and the null-terminated pointer list libuv takes.
class SpawnTextList {
 public:
  // False, with the exception pending, when a conversion threw.
  [[nodiscard]] bool Read(engine::Local<engine::Context> context,
                          engine::Local<engine::Array> array);
  char** pointers() { return pointers_.data(); }

 private:
  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
};

// `value` as UTF-8 text by the engine's string conversion; false, with the
// exception pending, when it threw.
[[nodiscard]] bool SpawnText(engine::Local<engine::Context> context,
                             engine::Local<engine::Value> value, std::string* out);

// The uid and gid options, when neither undefined nor null (each must then
// be an int32), as ids and flags on `options`. False, with the exception
// pending, when reading a property threw.
[[nodiscard]] bool ReadSpawnIds(Environment* env, engine::Local<engine::Object> object,
                                uv_process_options_t* options);

// Whether a stdio or ids option is given at all.
inline bool IsSet(engine::Local<engine::Value> value) {
  return !value->IsUndefined() && !value->IsNull();
}

}  // namespace fesk

#endif  // FESK_SUBPROCESS_PROCESS_OPTIONS_H_
