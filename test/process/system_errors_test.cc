// Error objects from libuv and errno codes, and the uv binding's table.
#include "process/system_errors.h"

#include <gtest/gtest.h>
#include <uv.h>

#include <cerrno>

#include "error_test.h"
#include "startup/options.h"

namespace fesk {
namespace {

class SystemErrorsTest : public ErrorTest {
 protected:
  // The error's message and its own properties in order, as "key=value".
  std::string Describe(engine::Local<engine::Value> error) {
    SetGlobal("e", error);
    return Text(
        "e instanceof Error ? [e.message, ...Object.keys(e).map(k => k + '=' + e[k])].join(' | ')"
        " : 'not an error'");
  }
};

TEST_F(SystemErrorsTest, ErrorsCarryTheirCodeInMessageAndProperties) {
  struct Case {
    engine::Local<engine::Value> error;
    const char* expected;
  } cases[] = {
      {MakeUvError(isolate(), UV_ENOENT, "open", nullptr, "a.txt"),
       "ENOENT: no such file or directory, open 'a.txt' | errno=-2 | code=ENOENT | "
       "syscall=open | path=a.txt"},
      {MakeUvError(isolate(), UV_EXDEV, "rename", "", "from/ä", "to/b"),
       "EXDEV: cross-device link not permitted, rename 'from/ä' -> 'to/b' | errno=-18 | "
       "code=EXDEV | syscall=rename | path=from/ä | dest=to/b"},
      {MakeUvError(isolate(), UV_EBADF, "close", "the descriptor is gone"),
       "EBADF: the descriptor is gone, close | errno=-9 | code=EBADF | syscall=close"},
      // A code libuv does not list has the name the scripts' map gives it.
      {MakeUvError(isolate(), -98765, "read"),
       "UNKNOWN: unknown error, read | errno=-98765 | code=UNKNOWN | syscall=read"},
      // errno errors: a comma after the name, code before path and syscall.
      {MakeErrnoError(isolate(), EACCES, "kill", nullptr, "/proc/1"),
       "EACCES, Permission denied '/proc/1' | errno=13 | code=EACCES | path=/proc/1 | "
       "syscall=kill"},
      // System errors: the text only, no code.
      {MakeSystemError(isolate(), ESRCH, "attach"),
       "No such process | errno=3 | syscall=attach"},
      {MakeSystemError(isolate(), ENOENT, nullptr, "cannot map the start routine", "/x"),
       "cannot map the start routine '/x' | errno=2 | path=/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(Describe(c.error), c.expected);
}

TEST(ErrnoName, PlatformNamesAndEmptyForUnknownValues) {
  EXPECT_STREQ(ErrnoName(ENOENT), "ENOENT");
  EXPECT_STREQ(ErrnoName(E2BIG), "E2BIG");
  EXPECT_STREQ(ErrnoName(EWOULDBLOCK), "EAGAIN");  // one value, one name
  EXPECT_STREQ(ErrnoName(0), "");
  EXPECT_STREQ(ErrnoName(-1), "");
  EXPECT_STREQ(ErrnoName(100000), "");
}

TEST_F(SystemErrorsTest, UvBindingMapsCodesToNamesAndMessages) {
  SetGlobal("uv", LoadBinding("uv"));
  EXPECT_EQ(Text("uv.errorName(uv.UV_ENOENT)"), "ENOENT");
  EXPECT_EQ(Number("uv.UV_EADDRINUSE"), UV_EADDRINUSE);
  EXPECT_EQ(Text("uv.UV_EOF = 1; delete uv.UV_EOF; String(uv.UV_EOF)"), std::to_string(UV_EOF));

  EXPECT_EQ(Text("String(uv.errorMap().get(uv.UV_ECONNRESET))"),
            "ECONNRESET,connection reset by peer");
  size_t table = 0;
#define V(name, message) ++table;
  UV_ERRNO_MAP(V)
#undef V
  EXPECT_EQ(Number("uv.errorMap().size"), table);
  // The scripts' builder is the native one.
  const std::string made =
      Describe(RunChecked("uv.makeError(uv.UV_EXDEV, 'rename', 'from/ä', 'to/b')"));
  EXPECT_EQ(made, Describe(MakeUvError(isolate(), UV_EXDEV, "rename", nullptr, "from/ä", "to/b")));
  EXPECT_EQ(
      Text("(() => { try { uv.makeError(-2, 'open', {}); } catch (e) { return e.code; } })()"),
      "ERR_INVALID_ARG_TYPE");
  // Every constant is in the map, and every call makes a new map.
  EXPECT_EQ(Text(R"JS(
    const map = uv.errorMap();
    String(Object.keys(uv).filter(k => k.startsWith('UV_'))
               .every(k => map.get(uv[k])[0] === k.slice(3)) && map !== uv.errorMap())
  )JS"),
            "true");
}

TEST_F(SystemErrorsTest, ErrorNameWarnsOncePerEnvironmentUnderPendingDeprecation) {
  SetGlobal("uv", LoadBinding("uv"));
  RunChecked("globalThis.warnings = []");
  SetProcess("emit_warning", Fn("(function (...args) { warnings.push(args.join(' / ')); })"));
  RunChecked("uv.errorName(-1)");
  EXPECT_EQ(Text("String(warnings.length)"), "0");
  env()->options()->pendingDeprecation = true;
  RunChecked("uv.errorName(-1); uv.errorName(-2)");
  EXPECT_EQ(Text("warnings.join('\\n')"),
            "errorName() of the uv binding is deprecated. / DeprecationWarning / "
            "DEP_UV_ERROR_NAME");
}

}  // namespace
}  // namespace fesk
