// The TCP binding over the loopback, server and client in one environment:
// echo over IPv4 and IPv6, a transfer larger than the socket buffers ended by
// a shutdown, a refused connection, socket options, resets and socket
// names.
#include "net/tcp_wrap.h"

#include <gtest/gtest.h>
#include <net/if.h>

#include <string>

#include "core/buffer_allocator.h"
#include "core/env_test.h"
#include "core/environment.h"

namespace fesk {
namespace {

// Runs both ends of each connection on one libuv loop and one thread, with script handlers
// recording what happened and C++ checking the records. Script helpers bind a listening server on
// a free port and connect a client to it; RunLoop then turns the loop until a script condition
// holds. Reads and writes leave their results in the shared array `state`, which the next stream
// operation may overwrite, so handlers read it at once. The tests close their handles at the end,
// and some turn the loop again because libuv finishes a close there.
class TcpTest : public EnvTest {
 protected:
  void SetUp() override {
    // One allocator is made by the first test and never deleted, so it outlives the environment of
    // every test that uses it. It is put in place before the base set-up runs; keep that order.
    static BufferAllocator* allocator = new BufferAllocator();
    buffer_allocator_ = allocator;
    EnvTest::SetUp();
    SetGlobal("tcp", LoadBinding("tcp_wrap"));
    SetGlobal("sw", LoadBinding("stream_wrap"));
    // Both helpers return an object on success and a libuv error number on failure, so a caller
    // that may fail has to check which it got. `listen` binds port 0, which lets the system choose
    // a free port, then reads the real one back with getsockname; no test depends on a fixed port.
    // In `state`, slot 0 holds the byte count or the error of a read and slot 1 the offset of its
    // bytes.
    RunChecked(R"JS(
      var { TCP, TCPConnectWrap, constants } = tcp, state = sw.streamBaseState, log = [];
      // What a read brought: its bytes at the state's offset, or itself at -1.
      var bytesOf = (b) => (state[1] < 0 ? b : new Uint8Array(b, state[1], state[0]));
      var text = (b) => String.fromCharCode(...bytesOf(b));
      // A listening server on `host` (bound by `bind`), its port in
      // server.port; accepted sockets go to onClient.
      function listen(bind, host, onClient) {
        const server = new TCP(constants.SERVER);
        const err = server[bind](host, 0, 0);
        if (err !== 0) return err;
        server.listen(8);
        const name = {};
        server.getsockname(name);
        server.port = name.port;
        server.onconnection = (status, client) => onClient(status, client);
        return server;
      }
      function connect(method, host, port, onDone) {
        const client = new TCP(constants.SOCKET), req = new TCPConnectWrap();
        req.oncomplete = (...args) => onDone(...args);
        const err = client[method](req, host, port);
        return err === 0 ? client : err;
      }
    )JS");
  }

  // The condition is evaluated before every turn and once more at the end, so it must have no side
  // effects, and one that already holds costs no turn. UV_RUN_ONCE may block waiting for I/O, so
  // the cap bounds the turns, not the time. A failed ASSERT returns from this helper only: the
  // calling test goes on.
  void RunLoop(const char* until) {
    for (int i = 0; i < 100000 && !RunChecked(until)->IsTrue(); ++i) {
      uv_run(loop(), UV_RUN_ONCE);
    }
    ASSERT_TRUE(RunChecked(until)->IsTrue()) << until;
  }
};

// Each pass sends 'hello' from client to server and back. The client shuts down its writing side
// once the echo arrives, and that makes the server read UV_EOF, the last entry of the log.
TEST_F(TcpTest, EchoOverTheLoopback) {
  const struct {
    const char* bind;
    const char* connect;
    const char* host;
    const char* family;
  } cases[] = {{"bind", "connect", "127.0.0.1", "ipv4"}, {"bind6", "connect6", "::1", "ipv6"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    SetGlobal("host", Str(c.host));
    SetGlobal("bindName", Str(c.bind));
    SetGlobal("connectName", Str(c.connect));
    engine::Local<engine::Value> server = RunChecked(R"JS(
      log = []; var accepted, client, closed = 0;
      var server = listen(bindName, host, (status, socket) => {
        accepted = socket;
        log.push(`accepted ${status} ${socket instanceof TCP}`);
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
      });
      server
    )JS");
    // The script's value is whatever `listen` returned. A number means the bind failed, which is
    // accepted only as a missing IPv6 loopback; the case is then skipped, since there is no server
    // to connect to.
    if (server->IsNumber()) {
      EXPECT_EQ(server.As<engine::Int32>()->Value(), UV_EADDRNOTAVAIL) << "no IPv6 loopback";
      continue;
    }
    RunChecked(R"JS(
      client = connect(connectName, host, server.port, (status, handle, req, readable, writable) => {
        log.push(`connected ${status} ${handle === client} ${req instanceof TCPConnectWrap}` +
                 ` ${readable} ${writable}`);
        client.onread = (buffer) => {
          if (buffer === undefined) return;  // the server's close after the echo
          log.push(`client read ${text(buffer)}`);
          client.shutdown(new sw.ShutdownWrap());
        };
        const n = {};
        client.getpeername(n);
        log.push(`peer ${n.family} ${n.port === server.port} ${n.address === host}`);
        client.readStart();
        const w = new sw.WriteWrap();
        log.push(`write ${client.writeUtf8String(w, 'hello')} ${state[2]} ${state[3]}`);
      });
    )JS");
    // Six entries are due: accepted, connected, peer, write, client read and server read. In
    // "write 0 5 0" the call returned 0, `state[2]` counts the 5 bytes of 'hello', and `state[3]`
    // is 0 because the write finished at once.
    RunLoop("log.length === 6");
    EXPECT_EQ(Text("log.join('; ')"),
              "accepted 0 true; connected 0 true true true true; peer " + std::string(c.family) +
                  " true true; write 0 5 0; client read hello; server read " +
                  std::to_string(UV_EOF));
    auto* server_wrap = BindingObject::Unwrap<AsyncResourceWrap>(server.As<engine::Object>());
    auto* accepted = BindingObject::Unwrap<AsyncResourceWrap>(RunChecked("accepted").As<engine::Object>());
    // The accepted socket names the server as its trigger, so async tracking can follow a
    // connection back to its listener. The two still report different providers.
    EXPECT_EQ(accepted->get_trigger_async_id(), server_wrap->get_async_id());
    EXPECT_EQ(accepted->provider_type(), PROVIDER_TCP);
    EXPECT_EQ(server_wrap->provider_type(), PROVIDER_TCPSERVER);
    // The close callbacks run on the loop, so all three are awaited before the next case resets
    // `closed` and reuses the same script variables.
    RunChecked("for (const h of [accepted, client, server]) h.close(() => closed++)");
    RunLoop("closed === 3");
  }
}

// 8 << 20 is 8388608 bytes, more than the socket takes at once, so `state[3]` is 1 and the write
// queue is not empty. The shutdown is requested while the write is still queued; libuv holds it
// back until the queue drains, hence "written" comes before "shut" and the server gets every byte
// before the end.
TEST_F(TcpTest, ALargeTransferQueuesAndEndsWithTheShutdown) {
  RunChecked(R"JS(
    var received = 0, ended = false, results = [];
    var server = listen('bind', '127.0.0.1', (status, socket) => {
      socket.onread = (buffer) => {
        // A short read is a slice of a shared buffer: the count is the state's.
        if (buffer) { received += state[0]; return; }
        ended = true;
        socket.close();
      };
      socket.readStart();
    });
    var client = connect('connect', '127.0.0.1', server.port, () => {
      const w = new sw.WriteWrap();
      w.oncomplete = (status) => results.push(`written ${status} ${client.write_queue_size}`);
      w.data = new Uint8Array(8 << 20).fill(7);
      results.push(`queued ${client.writeBuffer(w, w.data)} ${state[2]} ${state[3]}` +
                   ` ${client.write_queue_size > 0}`);
      const s = new sw.ShutdownWrap();
      s.oncomplete = (status) => results.push(`shut ${status}`);
      client.shutdown(s);
    });
  )JS");
  RunLoop("ended");
  EXPECT_EQ(Text("results.join('; ')"),
            "queued 0 8388608 1 true; written 0 0; shut 0");
  EXPECT_EQ(Number("received"), 8 << 20);
  EXPECT_EQ(Number("client.bytesWritten"), 8 << 20);
  RunChecked("client.close(); server.close()");
}

TEST_F(TcpTest, ARefusedConnectionReportsItsLibuvCode) {
  RunChecked(R"JS(
    var server = listen('bind', '127.0.0.1', () => {}), port = server.port, result;
    server.close();
  )JS");
  // The port was just bound and released, so nothing should be listening on it. This turn lets the
  // server's close finish before the client tries.
  uv_run(loop(), UV_RUN_NOWAIT);
  RunChecked("var client = connect('connect', '127.0.0.1', port, (...args) => { result = args })");
  RunLoop("result !== undefined");
  // `result` holds the callback's arguments in order: status, handle, request, readable, writable.
  // After a refusal the last two are false.
  EXPECT_EQ(Number("result[0]"), UV_ECONNREFUSED);
  EXPECT_EQ(Text("`${result[1] === client} ${result[3]} ${result[4]}`"), "true false false");
  RunChecked("client.close()");
}

// A connection that cannot be accepted (here: none is waiting) closes the
// socket object made for it instead of leaving its handle open until
// tear-down, and script hears nothing of it.
TEST_F(TcpTest, AFailedAcceptClosesTheNewSocket) {
  engine::Local<engine::Value> server =
      RunChecked("var calls = 0; listen('bind', '127.0.0.1', () => calls++)");
  auto* wrap = static_cast<TcpWrap*>(
      BindingObject::Unwrap<LoopHandleWrap>(server.As<engine::Object>()));
  // Handles already closing are left out, because libuv keeps them in the walk until their close
  // callback has run. The count can therefore be compared right after the call: the new socket
  // adds one, and closing it takes that one away again.
  auto count_handles = [this] {
    int count = 0;
    uv_walk(loop(), [](uv_handle_t* handle, void* arg) {
      if (!uv_is_closing(handle)) ++*static_cast<int*>(arg);
    }, &count);
    return count;
  };
  const int before = count_handles();
  // Status 0 announces a connection although no client has connected, so the accept inside fails
  // after the new socket object has been made.
  TcpWrap::OnConnection(reinterpret_cast<uv_stream_t*>(wrap->handle()), 0);
  EXPECT_EQ(count_handles(), before);
  uv_run(loop(), UV_RUN_NOWAIT);
  EXPECT_EQ(Number("calls"), 0);
  SetGlobal("server", server);
  RunChecked("server.close()");
  uv_run(loop(), UV_RUN_NOWAIT);
}

TEST_F(TcpTest, OptionsAddressesAndArgumentsThatStop) {
  RunChecked(R"JS(
    var accepted;
    var server = listen('bind', '127.0.0.1', (s, socket) => { accepted = socket });
    var client = connect('connect', '127.0.0.1', server.port, () => {});
  )JS");
  RunLoop("accepted !== undefined");
  EXPECT_EQ(Text("[client.setNoDelay(true), client.setKeepAlive(true, 60),"
                 " client.setKeepAlive(false, 0), server.setSimultaneousAccepts(true)].join()"),
            "0,0,0,0");
  const struct {
    const char* call;
    int result;
  } cases[] = {
      {"new TCP(0).bind('not an address', 80)", UV_EINVAL},
      {"new TCP(0).bind6('127.0.0.1', 80, 0)", UV_EINVAL},
      {"new TCP(0).connect(new TCPConnectWrap(), '::1', 80)", UV_EINVAL},
      {"new TCP(0).open(-1)", UV_EBADF},
  };
  for (const auto& c : cases) EXPECT_EQ(Number(c.call), c.result) << c.call;
  {
    // Converting the port runs script, which may throw. The exception must leave the call as an
    // empty result, and the TryCatch keeps it from reaching the rest of the test.
    engine::TryCatch try_catch(isolate());
    EXPECT_TRUE(Run("new TCP(0).bind('127.0.0.1', { valueOf() { throw 1 } })").IsEmpty());
  }
  RunChecked("var t = new TCP(0); t.close()");
  // The close completes in this turn; the script object `t` outlives it and must answer with an
  // error code.
  uv_run(loop(), UV_RUN_NOWAIT);
  EXPECT_EQ(Number("t.bind('127.0.0.1', 0)"), UV_EBADF) << "the native side is gone";
  RunChecked("client.close(); server.close(); accepted.close()");
}

TEST_F(TcpTest, ResetClosesAtOnceOrLeavesTheSocketUsable) {
  RunChecked(R"JS(
    var accepted, peer = [], closed = [];
    var server = listen('bind', '127.0.0.1', (s, socket) => {
      accepted = socket;
      socket.onread = () => peer.push(state[0]);
      socket.readStart();
    });
    var client = connect('connect', '127.0.0.1', server.port, () => {});
  )JS");
  RunLoop("accepted !== undefined");
  // The peer reads UV_ECONNRESET here, where an ordinary close would give it UV_EOF. The second
  // reset finds the handle closing and returns 0.
  EXPECT_EQ(Number("client.reset(() => closed.push('client'))"), 0);
  EXPECT_EQ(Number("client.reset()"), 0) << "already closing";
  RunLoop("closed.length === 1 && peer.length === 1");
  EXPECT_EQ(Number("peer[0]"), UV_ECONNRESET);

  // A reset libuv refuses leaves the socket open: it can still be closed.
  EXPECT_EQ(Number("var fresh = new TCP(0); fresh.reset()"), UV_EBADF);
  RunChecked("fresh.close(() => closed.push('fresh')); accepted.close(); server.close()");
  RunLoop("closed.length === 2");
}

TEST_F(TcpTest, SocketAddressesAsObjects) {
  sockaddr_in in4;
  ASSERT_EQ(uv_ip4_addr("10.1.2.3", 8080, &in4), 0);
  sockaddr_in6 global;
  ASSERT_EQ(uv_ip6_addr("2001:db8::1", 443, &global), 0);
  // A scope on a global address is dropped from the text, while the link-local one below gains its
  // interface name, as in "fe80::1%lo". A family other than IPv4 or IPv6 gives an empty address
  // and no family or port, so its expected text starts with a space.
  global.sin6_scope_id = 3;
  sockaddr_in6 link_local;
  ASSERT_EQ(uv_ip6_addr("fe80::1", 1, &link_local), 0);
  link_local.sin6_scope_id = if_nametoindex("lo");
  sockaddr other = {};
  other.sa_family = AF_UNIX;
  const struct {
    const sockaddr* address;
    const char* expected;
  } cases[] = {
      {reinterpret_cast<const sockaddr*>(&in4), "10.1.2.3 ipv4 8080"},
      {reinterpret_cast<const sockaddr*>(&global), "2001:db8::1 ipv6 443"},
      {reinterpret_cast<const sockaddr*>(&link_local), "fe80::1%lo ipv6 1"},
      {&other, " undefined undefined"},
  };
  for (const auto& c : cases) {
    SetGlobal("o", SockAddrToObject(env(), c.address, {}).ToLocalChecked());
    EXPECT_EQ(Text("`${o.address} ${o.family} ${o.port}`"), c.expected);
  }
  // No interface is expected to have this index, so the name lookup fails and the conversion
  // throws instead of returning an address without its scope.
  link_local.sin6_scope_id = 999999;
  engine::TryCatch try_catch(isolate());
  EXPECT_TRUE(
      SockAddrToObject(env(), reinterpret_cast<const sockaddr*>(&link_local), {}).IsEmpty());
  ASSERT_TRUE(try_catch.HasCaught());
  SetGlobal("e", try_catch.Exception());
  EXPECT_EQ(Text("`${e.syscall} ${typeof e.code} ${e.errno < 0}`"), "uv_if_indextoiid string true");
}

}  // namespace
}  // namespace fesk
