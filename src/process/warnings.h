// Process warnings raised by native code: handed to the process object's
// warning function, which the built-in scripts install.
#ifndef FESK_PROCESS_WARNINGS_H_
#define FESK_PROCESS_WARNINGS_H_

#include "engine/engine.h"

namespace fesk {

class Environment;

// Calls the process object's warning function with the message and, when
// given, the type and the code. False when script may not run now or the
// property is not a function; nothing when the call (or a read) threw.
engine::Maybe<bool> RaiseProcessWarning(Environment* env, const char* message,
                                        const char* type = nullptr, const char* code = nullptr);

}  // namespace fesk

#endif  // FESK_PROCESS_WARNINGS_H_
