// Assertions: the checks of our own invariants, and the abort path that a
// failed check and every fatal error take.
//
// A failed check prints one line (process label, location, function and the
// failed expression), a native backtrace, and ends the process with exit
// status 134 through _exit: no at-exit handler runs and no other stream is
// flushed, and a parent sees the status 134 rather than death by a signal.
// Checks guard invariants only; input from outside (files, sockets, the
// command line, the environment) must never reach one.
#ifndef FESK_CORE_ASSERT_H_
#define FESK_CORE_ASSERT_H_

namespace fesk {

// One per check site, built at compile time.
struct AssertionRecord {
  const char* location;    // "file:line"
  const char* expression;  // the condition that failed, or what broke
  const char* function;    // the enclosing function; may be ""
};

[[noreturn]] void ReportAssertionFailure(const AssertionRecord& record);
[[noreturn]] void AbortWithBacktrace();
// A fatal error: forwards to FatalErrorExit (core/fatal_error.h), which
// prints "FATAL ERROR: location message" (or only the message when location
// is null), may write a diagnostic report, and aborts with a backtrace.
[[noreturn]] void FatalError(const char* location, const char* message);

}  // namespace fesk

#define FESK_STRINGIFY_(x) #x
#define FESK_STRINGIFY(x) FESK_STRINGIFY_(x)
#define FESK_LOCATION __FILE__ ":" FESK_STRINGIFY(__LINE__)

// Fails with `text` as the report's expression.
#define CHECK_FAILED(text)                                                    \
  do {                                                                        \
    static const ::fesk::AssertionRecord fesk_assertion_record = {            \
        FESK_LOCATION, text, __func__};                                       \
    ::fesk::ReportAssertionFailure(fesk_assertion_record);                    \
  } while (0)

#define CHECK(condition)                                                      \
  do {                                                                        \
    if (__builtin_expect(!(condition), 0)) CHECK_FAILED(#condition);          \
  } while (0)

#define CHECK_EQ(a, b) CHECK((a) == (b))
#define CHECK_NE(a, b) CHECK((a) != (b))
#define CHECK_LT(a, b) CHECK((a) < (b))
#define CHECK_LE(a, b) CHECK((a) <= (b))
#define CHECK_GT(a, b) CHECK((a) > (b))
#define CHECK_GE(a, b) CHECK((a) >= (b))
#define CHECK_NULL(p) CHECK((p) == nullptr)
#define CHECK_NOT_NULL(p) CHECK((p) != nullptr)
#define UNREACHABLE() CHECK_FAILED("unreachable code")

// Checks that cost too much for release builds.
#ifdef FESK_DEBUG
#define DCHECK(condition) CHECK(condition)
#else
#define DCHECK(condition)   \
  do {                      \
    (void)sizeof(condition); \
  } while (0)
#endif

#endif  // FESK_CORE_ASSERT_H_
