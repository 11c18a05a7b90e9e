// What start-up's bindings share with the rest of start-up.
#ifndef FESK_STARTUP_STARTUP_BINDINGS_H_
#define FESK_STARTUP_STARTUP_BINDINGS_H_

namespace fesk {

class Environment;

// Throws an Error with the UTF-8 `message` in the environment's isolate.
void ThrowErrorText(Environment* env, const char* message);

}  // namespace fesk

#endif  // FESK_STARTUP_STARTUP_BINDINGS_H_
