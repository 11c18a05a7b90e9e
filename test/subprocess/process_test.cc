// The child-process binding: /bin/sh children with piped standard streams,
// exit statuses and signals, kills, options (working directory,
// environment, user id, an inherited descriptor), and a spawn that fails.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "core/buffer_allocator.h"
#include "core/env_test.h"
#include "core/environment.h"
#include "process/signal_name.h"

namespace fesk {
namespace {

class ProcessTest : public EnvTest {
 protected:
  void SetUp() override {
    // One allocator serves all the tests of this process and is deliberately never freed, so no
    // buffer can outlive it.
    static BufferAllocator* allocator = new BufferAllocator();
    buffer_allocator_ = allocator;
    EnvTest::SetUp();
    SetGlobal("pw", LoadBinding("process_wrap"));
    SetGlobal("pipes", LoadBinding("pipe_wrap"));
    SetGlobal("sw", LoadBinding("stream_wrap"));
    // `open` starts at 3, for the exit and the ends of stdout and stderr. These arrive in no fixed
    // order, so each handler counts down and the last one builds `result`; waiting for the exit
    // alone could lose output still in the pipes. A failed spawn returns early, with no reads
    // started and `result` never set.
    RunChecked(R"JS(
      var { Process } = pw, { Pipe } = pipes;
      // A read's bytes are its byte count at its offset in the buffer given,
      // or the buffer itself when the offset is -1.
      var text = (b) => String.fromCharCode(...(sw.streamBaseState[1] < 0 ? b :
          new Uint8Array(b, sw.streamBaseState[1], sw.streamBaseState[0])));
      // Runs `script` under /bin/sh with piped stdin, stdout and stderr;
      // `run.result` is set once the child exited and both outputs ended.
      function sh(script, options = {}) {
        const run = { out: '', err: '', open: 3, handles: [] };
        const child = new Process();
        const stdio = [0, 1, 2].map(() => ({ type: 'pipe', handle: new Pipe(0) }));
        run.child = child;
        run.handles = stdio.map((s) => s.handle).concat([child]);
        child.onexit = (status, signal) => {
          run.exit = `${status} ${signal}`;
          if (--run.open === 0) run.result = `${run.exit} [${run.out}] [${run.err}]`;
        };
        run.err_code = child.spawn(Object.assign(
            { file: '/bin/sh', args: ['sh', '-c', script], stdio }, options));
        if (run.err_code !== 0) return run;
        for (const [i, key] of [[1, 'out'], [2, 'err']]) {
          const pipe = stdio[i].handle;
          pipe.onread = (buffer) => {
            if (buffer !== undefined) { run[key] += text(buffer); return; }
            if (--run.open === 0) run.result = `${run.exit} [${run.out}] [${run.err}]`;
          };
          pipe.readStart();
        }
        run.stdin = stdio[0].handle;
        return run;
      }
      var closed = 0, toClose = 0;
      function closeAll(run) {
        for (const h of run.handles) { toClose++; h.close(() => closed++); }
      }
    )JS");
  }

  // Runs the loop one round at a time until the JavaScript expression `until` is true, testing it
  // before each round so that a condition already met costs nothing. The bound ends the test with
  // a failure when the loop has nothing left to wait for and returns at once each time.
  void RunLoop(const char* until) {
    for (int i = 0; i < 1000000 && !RunChecked(until)->IsTrue(); ++i) {
      uv_run(loop(), UV_RUN_ONCE);
    }
    ASSERT_TRUE(RunChecked(until)->IsTrue()) << until;
  }
  // Close callbacks run from the loop, so the handles are released only once both counters agree.
  void CloseAll() { RunLoop("closed === toClose"); }
};

TEST_F(ProcessTest, PipedStandardStreams) {
  RunChecked(R"JS(
    var run = sh('read line; echo "got $line"; echo oops >&2');
    run.stdin.writeUtf8String(new sw.WriteWrap(), 'hello\n');
    run.stdin.shutdown(new sw.ShutdownWrap());
  )JS");
  RunLoop("run.result !== undefined");
  // The signal is empty after a normal exit, which leaves two spaces between the status and the
  // first bracket.
  EXPECT_EQ(Text("run.result"), "0  [got hello\n] [oops\n]");
  EXPECT_GT(Number("run.child.pid"), 0);
  RunChecked("closeAll(run)");
  CloseAll();
}

TEST_F(ProcessTest, ExitStatusesAndSignals) {
  // `$$` is the shell's own process id, so the last three scripts kill the shell itself. A child
  // ended by a signal reports status 0 and the signal's name; 255 is the highest status a process
  // can exit with.
  const struct {
    const char* script;
    const char* exit;
  } cases[] = {
      {"exit 0", "0 "},
      {"exit 3", "3 "},
      {"exit 255", "255 "},
      {"kill -TERM $$", "0 SIGTERM"},
      {"kill -KILL $$", "0 SIGKILL"},
      {"kill -HUP $$", "0 SIGHUP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    SetGlobal("script", Str(c.script));
    RunChecked("var run = sh(script)");
    RunLoop("run.result !== undefined");
    EXPECT_EQ(Text("run.exit"), c.exit);
    // Only starts the closing, which may overlap the next script. Each run adds four handles,
    // three pipes and the process, and the single wait at the end covers all 24.
    RunChecked("closeAll(run)");
  }
  CloseAll();
}

TEST_F(ProcessTest, Kill) {
  // Before a spawn there is no child to signal (and no process group).
  EXPECT_EQ(Number("var idle = new Process(); idle.kill(15)"), UV_ESRCH);
  // Not entered in `toClose`, so CloseAll does not wait for this handle.
  RunChecked("idle.close()");
  // `exec` replaces the shell with sleep, so the signal reaches the process that holds the pipes.
  // A separate sleep could survive its shell and keep the outputs open for 30 seconds.
  RunChecked("var run = sh('exec sleep 30')");
  // Signal 0 delivers nothing and only asks whether the process exists, so the child keeps
  // running.
  EXPECT_EQ(Number("run.child.kill(0)"), 0);
  EXPECT_EQ(Number("run.child.kill(15)"), 0);
  RunLoop("run.result !== undefined");
  EXPECT_EQ(Text("run.exit"), "0 SIGTERM");
  // After the exit the process id may belong to another process already.
  EXPECT_EQ(Number("run.child.kill(15)"), UV_ESRCH);
  RunChecked("closeAll(run)");
  CloseAll();
}

TEST_F(ProcessTest, Options) {
  // An array, not a pointer to a literal, because mkdtemp writes the final name over the X's.
  char dir[] = "/tmp/fesk-process-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  SetGlobal("dir", Str(dir));
  // Root runs the child as uid 1000, whose low byte alone would be 232;
  // anyone else can only run it as themselves.
  const uid_t uid = geteuid() == 0 ? 1000 : geteuid();
  SetGlobal("uid", engine::Integer::New(isolate(), static_cast<int32_t>(uid)));
  // In `a` the given pairs replace the inherited environment, so HOME is not set and the shell
  // prints "unset". In `b` a null `gid` counts as not given. In `c` an empty `cwd` and an `args`
  // that is no array are likewise ignored, and the program runs in the test's own directory.
  RunChecked(R"JS(
    var a = sh('pwd; echo "$FOO" "${HOME-unset}"', { cwd: dir, env_pairs: ['FOO=bar baz'] });
    var b = sh('id -u', { uid, gid: null });
    var c = sh('pwd', { cwd: '', args: 'not an array', file: '/bin/pwd' });
  )JS");
  RunLoop("a.result !== undefined && b.result !== undefined && c.result !== undefined");
  EXPECT_EQ(Text("a.result"), "0  [" + std::string(dir) + "\nbar baz unset\n] []");
  EXPECT_EQ(Text("b.result"), "0  [" + std::to_string(uid) + "\n] []");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  EXPECT_EQ(Text("c.result"), "0  [" + std::string(cwd) + "\n] []");
  RunChecked("closeAll(a); closeAll(b); closeAll(c)");
  CloseAll();
  // Works because the directory is still empty: the child only printed its path.
  rmdir(dir);
}

TEST_F(ProcessTest, InheritedDescriptorAndIgnoredStreams) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  SetGlobal("fd", engine::Integer::New(isolate(), fds[1]));
  // An ignored stdin gives `cat` an immediate end of file, so the script does not hang. The third
  // entry is not an object and is treated as ignored too, so writing to stderr still succeeds and
  // the status stays 0.
  RunChecked(R"JS(
    var child = new Process(), exit;
    child.onexit = (status, signal) => { exit = `${status} ${signal}`; };
    var err = child.spawn({
      file: '/bin/sh', args: ['sh', '-c', 'echo to-fd; cat; echo gone >&2'],
      stdio: [{ type: 'ignore' }, { type: 'fd', fd }, 'not an object'],
    });
  )JS");
  EXPECT_EQ(Number("err"), 0);
  // With the parent's copy closed, the child holds the last write end; if it wrote nothing, the
  // read below would return 0 instead of blocking.
  close(fds[1]);
  RunLoop("exit !== undefined");
  EXPECT_EQ(Text("exit"), "0 ");
  // Zeroed, so the 6 bytes read end in a NUL for the string comparison.
  char got[32] = {};
  EXPECT_EQ(read(fds[0], got, sizeof(got)), 6);
  EXPECT_STREQ(got, "to-fd\n");
  close(fds[0]);
  RunChecked("child.close(() => closed++); toClose++");
  CloseAll();
}

TEST_F(ProcessTest, SpawnErrors) {
  // A missing absolute path, a name not found on the search path, and a missing working directory
  // for a program that does exist all give the same code, returned by spawn itself and not through
  // `onexit`.
  const struct {
    const char* options;
    int code;
  } cases[] = {
      {"{ file: '/nonexistent/program', args: ['x'] }", UV_ENOENT},
      {"{ file: 'fesk-no-such-program', args: ['x'] }", UV_ENOENT},
      {"{ file: '/bin/sh', args: ['sh'], cwd: '/nonexistent/dir' }", UV_ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    // Without the parentheses the leading brace would start a block statement instead of an object
    // literal.
    SetGlobal("options", RunChecked((std::string("(") + c.options + ")").c_str()));
    RunChecked("var child = new Process(), code = child.spawn(options)");
    EXPECT_EQ(Number("code"), c.code);
    EXPECT_TRUE(RunChecked("child.pid === undefined")->IsTrue());
    // The handle was set up all the same and must be closed.
    RunChecked("toClose++; child.close(() => closed++)");
    CloseAll();
  }
}

TEST(SignalNameTest, NamesOfThePlatformsSignals) {
  const struct {
    int number;
    const char* name;
  } cases[] = {{SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGKILL, "SIGKILL"},
               {SIGSEGV, "SIGSEGV"}, {SIGTERM, "SIGTERM"}, {SIGWINCH, "SIGWINCH"},
               {SIGABRT, "SIGABRT"}, {SIGSYS, "SIGSYS"},   {0, ""},
               {-1, ""},             {SIGRTMIN, ""},       {200, ""}};
  // A number without a name gives an empty string, not null, which EXPECT_STREQ would tell apart.
  // That holds for 0, negative numbers, real-time signals and numbers past the last signal.
  for (const auto& c : cases) EXPECT_STREQ(SignalName(c.number), c.name) << c.number;
}

}  // namespace
}  // namespace fesk
