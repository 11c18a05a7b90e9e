// The timers example keeps showing the order it describes.
// @no-script
// @args {test}/../examples/timers.js
// @stdout 1. the program itself
// @stdout 2. a nextTick callback
// @stdout 3. a promise reaction
// @stdout 4. an immediate: the next turn of the event loop
// @stdout 5. interval tick 1 of 3
// @stdout 5. interval tick 2 of 3
// @stdout 5. interval tick 3 of 3
// @stdout 6. a timeout of 50 ms, and nothing left to wait for
