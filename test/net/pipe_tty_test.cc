// The pipe and terminal bindings: a pipe server and client echoing over a
// socket path in a fresh directory, connects and opens that fail, the
// handle-passing kind; a terminal on a pseudo-terminal for its window size
// and raw mode, and descriptors that are not terminals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "core/buffer_allocator.h"
#include "core/env_test.h"
#include "core/environment.h"
#include "net/uv_stream_wrap.h"

namespace fesk {
namespace {

// The pipe and terminal bindings run against real descriptors: a socket path, a pseudo-terminal,
// an ordinary pipe and a regular file. Script callbacks append to `log` or set a variable, and
// RunLoop turns the event loop until a script condition holds, after which the test checks the
// collected text. Reads arrive through the shared `state` array, which holds the length at index 0
// and the offset at index 1. Handles are closed and the loop is run before a test ends, because
// libuv finishes a close on a later turn.
class PipeTtyTest : public EnvTest {
 protected:
  void SetUp() override {
    // The allocator is created once and never deleted, so it outlives the environment of each
    // test. It is assigned before EnvTest::SetUp() so that the base set-up can find it.
    static BufferAllocator* allocator = new BufferAllocator();
    buffer_allocator_ = allocator;
    EnvTest::SetUp();
    SetGlobal("pw", LoadBinding("pipe_wrap"));
    SetGlobal("tw", LoadBinding("tty_wrap"));
    SetGlobal("sw", LoadBinding("stream_wrap"));
    RunChecked(R"JS(
      var { Pipe, PipeConnectWrap, constants } = pw, state = sw.streamBaseState, log = [];
      // What a read brought: its bytes at the state's offset, or itself at -1.
      var bytesOf = (b) => (state[1] < 0 ? b : new Uint8Array(b, state[1], state[0]));
      var text = (b) => String.fromCharCode(...bytesOf(b));
    )JS");
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char dir[] = "/tmp/fesk-pipe-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override {
    // The environment goes first, then the socket file, then the directory, since rmdir fails on a
    // directory that is not empty. The result of unlink is ignored because some tests never create
    // the file.
    EnvTest::TearDown();
    unlink((dir_ + "/s").c_str());
    rmdir(dir_.c_str());
  }

  // The condition is run again before each turn and must give the boolean true, not just a truthy
  // value. UV_RUN_ONCE may block while it waits for an event, so the limit counts turns and not
  // time.
  void RunLoop(const char* until) {
    for (int i = 0; i < 100000 && !RunChecked(until)->IsTrue(); ++i) {
      uv_run(loop(), UV_RUN_ONCE);
    }
    ASSERT_TRUE(RunChecked(until)->IsTrue()) << until;
  }

  std::string dir_;
};

TEST_F(PipeTtyTest, EchoOverASocketPath) {
  SetGlobal("path", Str((dir_ + "/s").c_str()));
  RunChecked(R"JS(
    var accepted, closed = 0;
    var server = new Pipe(constants.SERVER);
    log.push(`bind ${server.bind(path)} listen ${server.listen(4)}` +
             ` chmod ${server.fchmod(constants.UV_READABLE | constants.UV_WRITABLE)}`);
    server.onconnection = (status, socket) => {
      accepted = socket;
      log.push(`accepted ${status} ${socket instanceof Pipe}`);
      socket.onread = (buffer) => {
        if (buffer === undefined) {
          log.push(`server read ${state[0]}`);
          return;
        }
        const req = new sw.WriteWrap();
        req.oncomplete = () => {};
        socket.writeBuffer(req, bytesOf(buffer));
      };
      socket.readStart();
    };
    var client = new Pipe(constants.SOCKET), req = new PipeConnectWrap();
    req.oncomplete = (status, handle, r, readable, writable) => {
      log.push(`connected ${status} ${handle === client} ${r === req} ${readable} ${writable}`);
      client.onread = (buffer) => {
        if (buffer === undefined) return;
        log.push(`client read ${text(buffer)}`);
        client.shutdown(new sw.ShutdownWrap());
      };
      client.readStart();
      client.writeUtf8String(new sw.WriteWrap(), 'over the pipe');
    };
    log.push(`connect ${client.connect(req, path)}`);
  )JS");
  // The six entries are the server set-up, the connect call, the accept, the connect completion,
  // the echoed text and the end of the stream at the server. The last one comes because the client
  // shuts down its writing side once it has the echo.
  RunLoop("log.length === 6");
  EXPECT_EQ(Text("log.join('; ')"),
            "bind 0 listen 0 chmod 0; connect 0; accepted 0 true; "
            "connected 0 true true true true; client read over the pipe; server read " +
                std::to_string(UV_EOF));
  auto* server = BindingObject::Unwrap<AsyncResourceWrap>(RunChecked("server").As<engine::Object>());
  auto* accepted =
      BindingObject::Unwrap<AsyncResourceWrap>(RunChecked("accepted").As<engine::Object>());
  // The kind given to the constructor decides the provider: SERVER is reported as a pipe server,
  // while the socket it accepts is a plain pipe.
  EXPECT_EQ(server->provider_type(), PROVIDER_PIPESERVER);
  EXPECT_EQ(accepted->provider_type(), PROVIDER_PIPE);
  // An accepted socket names the server as its trigger, which ties the connection to the handle
  // that caused it.
  EXPECT_EQ(accepted->get_trigger_async_id(), server->get_async_id());
  // A second server on the same path is refused by the bind.
  EXPECT_EQ(Number("var other = new Pipe(constants.SERVER); other.bind(path)"), UV_EADDRINUSE);
  // `other` is closed as well: its bind failed, but the handle was already set up on the loop.
  RunChecked("for (const h of [accepted, client, server, other]) h.close(() => closed++)");
  RunLoop("closed === 4");
}

TEST_F(PipeTtyTest, FailedConnectAndOpen) {
  // Nothing is created at this path, so the connect ends with UV_ENOENT.
  SetGlobal("path", Str((dir_ + "/nobody").c_str()));
  // The connect is taken at once; the failure comes with its completion.
  RunChecked(R"JS(
    var result, client = new Pipe(constants.SOCKET), req = new PipeConnectWrap();
    req.oncomplete = (status, handle, r, readable, writable) => {
      result = `${status} ${readable} ${writable}`;
    };
    log.push(client.connect(req, path));
  )JS");
  RunLoop("result !== undefined");
  // log[0] is what connect() itself returned, 0 for a request that was taken. The completion then
  // carries the error, with both the readable and writable flags false.
  EXPECT_EQ(Text("log[0] + ' ' + result"), "0 " + std::to_string(UV_ENOENT) + " false false");
  // A descriptor libuv refuses throws, and is still the stream's descriptor.
  EXPECT_EQ(Text(R"JS(
    var p = new Pipe(constants.SOCKET), thrown;
    try { p.open(987654); } catch (e) { thrown = e; }
    `${thrown.code} ${thrown.syscall} ${p.fd}`
  )JS"),
            "EBADF uv_pipe_open 987654");
  // The pipe whose open failed still needs its close, so two callbacks are awaited.
  RunChecked("var closed = 0; client.close(() => closed++); p.close(() => closed++)");
  RunLoop("closed === 2");
}

TEST_F(PipeTtyTest, OnlyTheHandlePassingKindPassesHandles) {
  // The three kinds are tried by number, and only 2 may report itself as able to pass handles.
  for (int kind = 0; kind < 3; ++kind) {
    SetGlobal("kind", engine::Integer::New(isolate(), kind));
    engine::Local<engine::Object> pipe = RunChecked("new Pipe(kind)").As<engine::Object>();
    UvStreamWrap* wrap = BindingObject::Unwrap<UvStreamWrap>(pipe);
    EXPECT_EQ(wrap->IsIPCPipe(), kind == 2) << kind;
    wrap->Close();
  }
  // The default mode runs until nothing active is left, so the three closes finish before the
  // environment is torn down.
  uv_run(loop(), UV_RUN_DEFAULT);
}

TEST_F(PipeTtyTest, TerminalWindowSizeAndRawMode) {
  // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test process.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  // The terminal side can be opened only after grantpt and unlockpt have prepared it.
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  winsize size = {};
  size.ws_col = 132;
  size.ws_row = 43;
  // Both sides share one window size, so setting it on the master is enough for the terminal to
  // report 132 columns and 43 rows.
  ASSERT_EQ(ioctl(master, TIOCSWINSZ, &size), 0);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  SetGlobal("fd", engine::Integer::New(isolate(), terminal));
  // The read end of a pipe serves as an open descriptor that isTTY must answer false for.
  SetGlobal("pipeFd", engine::Integer::New(isolate(), fds[0]));

  // On success the context object gets no keys, and getWindowSize returns 0 and fills the array
  // with columns first, then rows.
  EXPECT_EQ(Text(R"JS(
    var ctx = {}, tty = new tw.TTY(fd, ctx), size = [];
    `${tw.isTTY(fd)} ${tw.isTTY(pipeFd)} ${Object.keys(ctx).length} ${tty.fd === fd}` +
        ` ${tty.getWindowSize(size)} ${size}`
  )JS"),
            "true false 0 true 0 132,43");
  termios mode;
  EXPECT_EQ(Number("tty.setRawMode(true)"), 0);
  ASSERT_EQ(tcgetattr(terminal, &mode), 0);
  // Raw mode must clear both flags: no waiting for whole lines and no echo.
  EXPECT_EQ(mode.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_EQ(Number("tty.setRawMode(false)"), 0);
  ASSERT_EQ(tcgetattr(terminal, &mode), 0);
  EXPECT_NE(mode.c_lflag & ICANON, 0u);

  // Output written through the stream reaches the other side.
  EXPECT_EQ(Number("tty.writeUtf8String(new sw.WriteWrap(), 'hi')"), 0);
  // The zeroed array supplies the terminator that EXPECT_STREQ needs after the two bytes read. The
  // text has no newline, which terminal output processing could turn into two characters.
  char got[8] = {};
  EXPECT_EQ(read(master, got, sizeof(got)), 2);
  EXPECT_STREQ(got, "hi");

  RunChecked("var closed = false; tty.close(() => closed = true)");
  // The descriptors are closed only after the close callback, when libuv has finished with the
  // handle.
  RunLoop("closed");
  close(terminal);
  close(master);
  close(fds[0]);
  close(fds[1]);
}

TEST_F(PipeTtyTest, TerminalOverANonTerminal) {
  int fd = open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  char file[] = "/tmp/fesk-tty-XXXXXX";
  int regular = mkstemp(file);
  ASSERT_GE(regular, 0);
  // The name is removed at once, but the file lives on until its descriptor is closed, so a
  // failing test leaves nothing behind.
  unlink(file);
  SetGlobal("fd", engine::Integer::New(isolate(), regular));
  // A failed terminal set-up does not throw: it fills in the code, syscall and errno of the
  // context. The size array starts as ['w', 'h'] to show that a failed getWindowSize leaves it
  // alone.
  EXPECT_EQ(Text(R"JS(
    var ctx = {}, tty = new tw.TTY(fd, ctx), size = ['w', 'h'];
    `${tw.isTTY(fd)} ${ctx.code} ${ctx.syscall} ${ctx.errno} ${tty.getWindowSize(size)} ${size}`
  )JS"),
            "false EINVAL uv_tty_init " + std::to_string(UV_EINVAL) + " " +
                std::to_string(UV_EBADF) + " w,h");
  // No live handle was registered: closing does nothing and the loop is
  // empty.
  EXPECT_TRUE(RunChecked("tty.hasRef()")->IsFalse());
  RunChecked("tty.close()");
  // This must return 0 at once, as there is no handle whose close could still be pending.
  EXPECT_EQ(uv_run(loop(), UV_RUN_NOWAIT), 0);
  close(fd);
  close(regular);
}

}  // namespace
}  // namespace fesk
