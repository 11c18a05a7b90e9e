// The process object: the object the built-in scripts turn into the
// script-visible `process`. Native code builds it with the facts it knows
// (version texts, architecture, platform, release); the scripts add the rest.
#ifndef FESK_PROCESS_PROCESS_OBJECT_H_
#define FESK_PROCESS_PROCESS_OBJECT_H_

#include "engine/engine.h"

namespace fesk {

class Environment;

// A new process object for `env`, made in its context.
engine::MaybeLocal<engine::Object> BuildProcessObject(Environment* env);

}  // namespace fesk

#endif  // FESK_PROCESS_PROCESS_OBJECT_H_
