// The synchronous-spawn binding: /bin/sh children run to completion with
// input fed and output collected, exit statuses and signals, the timeout
// and the output limit with their kills, and options that keep the child
// from starting.
#include <gtest/gtest.h>

#include <string>

#include "core/buffer_allocator.h"
#include "core/env_test.h"
#include "core/environment.h"

namespace fesk {
namespace {

// Runs shell children through the binding's spawn function and compares each result, flattened to
// one line of text, with an expected string. The fixture puts both bindings and some JavaScript
// helpers into script globals: sh builds the options and spawns, show turns the result into text.
// The tests are tables of snippets that lean on those globals, so the fixture's set-up must finish
// first.
class SpawnSyncTest : public EnvTest {
 protected:
  void SetUp() override {
    // One allocator serves every test in the process and is not deleted. It is handed over before
    // the base set-up runs.
    static BufferAllocator* allocator = new BufferAllocator();
    buffer_allocator_ = allocator;
    EnvTest::SetUp();
    SetGlobal("buffer", LoadBinding("buffer"));
    SetGlobal("ss", LoadBinding("spawn_sync"));
    // text prints a missing buffer as null and an empty one as '', so a row can tell a slot that
    // collects nothing from a silent pipe. In sh, extra is merged last and overrides the defaults.
    RunChecked(R"JS(
      buffer.setBufferPrototype(Object.create(Uint8Array.prototype));
      var bytes = (s) => new Uint8Array([...s].map((c) => c.charCodeAt(0)));
      var text = (b) => b === null ? 'null' : `'${String.fromCharCode(...b)}'`;
      // A result as text: error, status, signal and outputs.
      function show(r) {
        const output = r.output === null ? 'null' : r.output.map(text).join(',');
        return `${r.error} ${r.status} ${r.signal} [${output}]`;
      }
      // /bin/sh -c script with piped stdin (fed `input`), stdout and stderr.
      function sh(script, input, extra = {}) {
        return ss.spawn(Object.assign({
          file: '/bin/sh', args: ['sh', '-c', script],
          stdio: [{ type: 'pipe', readable: true, input },
                  { type: 'pipe', writable: true }, { type: 'pipe', writable: true }],
        }, extra));
      }
    )JS");
  }
};

// Slot 0 is null in each row because stdin yields no output. A normal exit leaves the signal null;
// the shell that kills itself through $$ leaves the status null instead. In the last row stderr
// goes to a descriptor, not a pipe, so its slot is null too.
TEST_F(SpawnSyncTest, RunsToCompletion) {
  const struct {
    const char* call;
    std::string shown;
  } cases[] = {
      {"sh('cat; echo err >&2', bytes('in put'))", "undefined 0 null [null,'in put','err\n']"},
      // No input still ends the child's stdin.
      {"sh('cat; echo done', undefined)", "undefined 0 null [null,'done\n','']"},
      {"sh('cat; echo done', null)", "undefined 0 null [null,'done\n','']"},
      {"sh('echo partial; exit 7', undefined)", "undefined 7 null [null,'partial\n','']"},
      {"sh('kill -KILL $$', undefined)", "undefined null SIGKILL [null,'','']"},
      {"ss.spawn({ file: '/bin/sh', args: ['sh', '-c', 'echo $X; echo e >&2'], env_pairs: ['X=1']"
       ", stdio: [{ type: 'ignore' }, { type: 'pipe', writable: true }, { type: 'fd', fd: 1 }] })",
       "undefined 0 null [null,'1\n',null]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(Text((std::string("show(") + c.call + ")").c_str()), c.shown);
  }
  EXPECT_GT(Number("sh('true').pid"), 0);
  // Output over many reads comes back whole.
  EXPECT_EQ(Number("sh('head -c 300000 /dev/zero').output[1].length"), 300000);
}

// exec puts sleep in the shell's own process, so the kill hits it directly and no leftover sleep
// holds the pipes open. Output of 4 and 2 bytes fits a limit of 6, while 4 bytes exceed 3 and
// still come back whole. A max_buffer of 0 lets 4 bytes through: it means no limit.
TEST_F(SpawnSyncTest, TimeoutAndOutputLimitKill) {
  const std::string timedout = std::to_string(UV_ETIMEDOUT);
  const std::string nobufs = std::to_string(UV_ENOBUFS);
  const struct {
    const char* call;
    std::string shown;
  } cases[] = {
      {"sh('exec sleep 30', undefined, { timeout: 50 })",
       timedout + " null SIGTERM [null,'','']"},
      {"sh('echo ready; exec sleep 30', undefined, { timeout: 300, kill_signal: 9 })",
       timedout + " null SIGKILL [null,'ready\n','']"},
      {"sh('printf abcd; printf ef >&2', undefined, { max_buffer: 6 })",
       "undefined 0 null [null,'abcd','ef']"},
      {"sh('printf abcd; exec sleep 30', undefined, { max_buffer: 3 })",
       nobufs + " null SIGTERM [null,'abcd','']"},
      {"sh('printf abcd', undefined, { max_buffer: 0, timeout: 0 })",
       "undefined 0 null [null,'abcd','']"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(Text((std::string("show(") + c.call + ")").c_str()), c.shown);
  }
}

// These failures come back as an error code in the result, not as an exception, with pid 0. The
// output is printed raw: null shows as [null], while an empty array would show as [].
TEST_F(SpawnSyncTest, ChildNotStarted) {
  const std::string einval = std::to_string(UV_EINVAL);
  const struct {
    const char* options;
    std::string shown;
  } cases[] = {
      {"{ file: '/nonexistent/program', args: ['x'], stdio: [] }",
       std::to_string(UV_ENOENT) + " null null [null] 0"},
      {"{ file: '/bin/sh', args: ['sh'], cwd: '/nonexistent', stdio: [] }",
       std::to_string(UV_ENOENT) + " null null [null] 0"},
      {"'not an object'", einval + " null null [null] 0"},
      {"{ file: '/bin/sh', args: 'sh', stdio: [] }", einval + " null null [null] 0"},
      {"{ file: '/bin/sh', args: ['sh'], stdio: 'pipe' }", einval + " null null [null] 0"},
      {"{ file: '/bin/sh', args: ['sh'], stdio: [1] }", einval + " null null [null] 0"},
      {"{ file: '/bin/sh', args: ['sh'], stdio: [{ type: 'pipe', readable: true, input: 'x' }] }",
       einval + " null null [null] 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    EXPECT_EQ(Text((std::string("var r = ss.spawn(") + c.options +
                    "); `${r.error} ${r.status} ${r.signal} [${r.output}] ${r.pid}`")
                       .c_str()),
              c.shown);
  }
  // A throwing getter ends the call with its exception and no result.
  EXPECT_EQ(Text(R"JS(
    var got;
    try { got = ss.spawn({ file: '/bin/sh', get args() { throw new Error('boom'); } }); }
    catch (e) { got = e.message; }
    got
  )JS"),
            "boom");
}

}  // namespace
}  // namespace fesk
