// The UDP binding over the loopback (IPv4 and IPv6) in one environment:
// datagrams of every size both ways, sends at once and queued, connected
// sockets and their names, receive errors, closing sockets, socket options
// read back from the kernel, a socket passed over a pipe, and the
// script-driven datagram socket under a native consumer.
#include "net/udp_wrap.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "core/buffer_allocator.h"
#include "core/env_test.h"
#include "core/environment.h"
#include "core/options.h"

namespace fesk {
namespace {

// Sends real datagrams between sockets of one process through the UDP binding and compares what
// script, native code and the kernel report. The `UdpTest` fixture defines script helpers whose
// sockets and requests append to one `log`. A test starts receiving, sends, pumps the loop with
// `RunUntil` until the log has the expected length, and then compares its text. `RecordingSink`
// takes the listener's place to record native events, and `JSDatagramTest` attaches one to a
// socket whose behaviour is written in script.
class UdpTest : public EnvTest {
 protected:
  void SetUp() override {
    // Created once and not deleted, so the allocator outlives the environment of each test that
    // uses it.
    static BufferAllocator* allocator = new BufferAllocator();
    buffer_allocator_ = allocator;
    EnvTest::SetUp();
    SetGlobal("udp", LoadBinding("udp_wrap"));
    SetGlobal("buffer", LoadBinding("buffer"));
    RunChecked(R"JS(
      buffer.setBufferPrototype(Object.create(Uint8Array.prototype));
      var { UDP, UDPSendWrap } = udp, log = [];
      var bytes = (text) => Uint8Array.from(text, (c) => c.charCodeAt(0));
      var text = (b) => String.fromCharCode(...b);
      // A socket bound to `host` (by `bind`), its port in socket.port; what
      // it receives goes to the log under `name`.
      function open(bind, host, name) {
        const socket = new UDP();
        const err = socket[bind](host, 0, 0);
        if (err !== 0) return err;
        const n = {};
        socket.getsockname(n);
        socket.port = n.port;
        socket.onmessage = (nread, handle, buffer, sender) => {
          log.push(`${name} ${nread} ${handle === socket} ` + (buffer === undefined ? 'none' :
                   `'${text(buffer)}' ${buffer.length} ${sender.address} ${sender.port}`));
        };
        return socket;
      }
      // A send request whose completion goes to the log.
      function req(name) {
        const r = new UDPSendWrap();
        r.oncomplete = (status, size) => log.push(`${name} done ${status} ${size}`);
        return r;
      }
    )JS");
  }

  // Tests the condition before each pass, for at most 5000 passes, so a missing event fails the
  // test instead of hanging it.
  void RunUntil(const char* condition) {
    for (int i = 0; i < 5000 && !RunChecked(condition)->IsTrue(); ++i) {
      // The first eleven passes go without a pause as long as the loop has live handles. After
      // that each pass sleeps 1 ms, which gives the condition some five seconds to come true.
      if (uv_run(loop(), UV_RUN_NOWAIT) == 0 || i > 10) usleep(1000);
    }
    // A failed assertion here returns only from this helper; the calling test carries on.
    ASSERT_TRUE(RunChecked(condition)->IsTrue()) << condition;
  }

  // Closes every socket named and runs the loop until they are gone.
  void CloseAll(const char* list) {
    // The type check skips names that hold an error number because `open` failed. `closing` counts
    // up per handle and down per close callback, so zero means that all of them have finished.
    RunChecked((std::string("var closing = 0; for (const handle of [") + list +
                "]) if (typeof handle === 'object') { closing++; handle.close(() => closing--); }")
                   .c_str());
    RunUntil("closing === 0");
  }

  // The unwrap yields the base class and the downcast is unchecked, so `name` must evaluate to a
  // UDP object whose native side still exists.
  UdpWrap* Wrap(const char* name) {
    return static_cast<UdpWrap*>(
        BindingObject::Unwrap<LoopHandleWrap>(RunChecked(name).As<engine::Object>()));
  }
};

// A consumer that records what reaches it, with buffers of `buffer_size`.
class RecordingSink final : public DatagramSink {
 public:
  explicit RecordingSink(size_t buffer_size) : buffer_size_(buffer_size) {}
  ~RecordingSink() override {
    // Buffers are kept until the sink goes, since `OnDatagram` does not free the one it is given.
    for (char* buffer : buffers_) delete[] buffer;
  }

  uv_buf_t AllocateBuffer(size_t suggested_size) override {
    // A small `buffer_size` makes the feeder split its data: with 4, ten bytes arrive as 4, 4 and
    // 2.
    const size_t size = std::min(suggested_size, buffer_size_);
    buffers_.push_back(new char[size]);
    return uv_buf_init(buffers_.back(), static_cast<unsigned int>(size));
  }
  void OnDatagram(ssize_t nread, const uv_buf_t& buf, const sockaddr* sender,
                  unsigned int flags) override {
    std::string entry = std::to_string(nread);
    if (nread > 0) entry += " " + std::string(buf.base, nread);
    if (sender != nullptr) {
      NetAddress address;
      // The copy length follows the family, and everything other than AF_INET is taken to be IPv6,
      // so `sender` must be one of the two.
      memcpy(const_cast<sockaddr*>(address.data()), sender,
             sender->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
      entry += " " + address.ToText() + " " + std::to_string(address.port());
    }
    entry += " " + std::to_string(flags);
    log.push_back(entry);
  }
  SendWrap* MakeSendRequest(size_t size) override {
    // The environment comes from `api()`, so the sink must be attached to a socket before a send
    // asks for a request.
    return SendWrap::Create(api()->GetAsyncWrap()->env(), size, true);
  }
  // The sink owns the finished request. Its size has to be read before the delete.
  void OnSendComplete(SendWrap* req, int status) override {
    log.push_back("sent " + std::to_string(req->size()) + " " + std::to_string(status));
    delete req;
  }
  void OnBound() override { log.push_back("bound"); }

  std::vector<std::string> log;

 private:
  size_t buffer_size_;
  std::vector<char*> buffers_;
};

// Numbers as script's join() writes them.
std::string Codes(std::initializer_list<int> codes) {
  std::string out;
  // The separator depends on `out` being empty, so there is no leading comma and an empty list
  // gives an empty string.
  for (int code : codes) out += (out.empty() ? "" : ",") + std::to_string(code);
  return out;
}

// An empty log gives an empty string, which tests compare with to show that nothing was reported.
std::string Joined(const std::vector<std::string>& log) {
  std::string out;
  for (const std::string& entry : log) out += (out.empty() ? "" : "; ") + entry;
  return out;
}

TEST_F(UdpTest, DatagramsBothWaysAtOnceAndQueued) {
  const struct {
    const char* bind;
    const char* send;
    const char* host;
  } cases[] = {{"bind", "send", "127.0.0.1"}, {"bind6", "send6", "::1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    SetGlobal("host", Str(c.host));
    SetGlobal("bindName", Str(c.bind));
    SetGlobal("sendName", Str(c.send));
    // Set again for each address family, because the second half of the loop body leaves queueing
    // on.
    env()->options()->udpQueueSends = false;
    engine::Local<engine::Value> a = RunChecked(
        "log = []; var a = open(bindName, host, 'a'), b = open(bindName, host, 'b'); a");
    // A number here is the bind error from `open`. Such a case is passed over, as there are no
    // sockets to test or close.
    if (a->IsNumber()) {
      EXPECT_EQ(a.As<engine::Int32>()->Value(), UV_EADDRNOTAVAIL) << "no IPv6 loopback";
      continue;
    }
    // Receiving starts once, however often it is asked for.
    EXPECT_EQ(Text("`${a.recvStart()} ${a.recvStart()} ${b.recvStart()}`"), "0 0 0");
    // Sent at once: size + 1, and no completion even when one was asked for.
    EXPECT_EQ(Text("[a[sendName](req('x'), [bytes('hel'), bytes('lo')], 2, b.port, host, true),"
                   " a[sendName](req('y'), [], 0, b.port, host, true),"
                   " b[sendName](req('z'), [new Uint8Array(0)], 1, a.port, host, false)].join()"),
              "6,1,1");
    // The three answers above are 5 + 1 for "hello" and 0 + 1 for each empty send, so an immediate
    // send is never mistaken for a queued one, which answers 0. Three entries are the three
    // datagrams; a completion would add one more.
    RunUntil("log.length === 3");
    const std::string a_port = std::to_string(static_cast<int>(Number("a.port")));
    const std::string b_port = std::to_string(static_cast<int>(Number("b.port")));
    // The two sockets may be served in either order, hence the sort. Empty datagrams are delivered
    // too, with a buffer of length 0 and a sender, so they read '' and not "none".
    EXPECT_EQ(Text("log.sort().join('; ')"),
              "a 0 true '' 0 " + std::string(c.host) + " " + b_port + "; b 0 true '' 0 " +
                  c.host + " " + a_port + "; b 5 true 'hello' 5 " + c.host + " " + a_port);

    // Queued: 0, and the completion comes later with the size, only when
    // asked for.
    env()->options()->udpQueueSends = true;
    EXPECT_EQ(Text("log = []; [a[sendName](req('q1'), [bytes('abc')], 1, b.port, host, true),"
                   " a[sendName](req('q2'), [new Uint8Array(0)], 1, b.port, host, true),"
                   " a[sendName](req('q3'), [bytes('zz')], 1, b.port, host, false)].join()"),
              "0,0,0");
    // Three datagrams and two completions, as q3 asked for none.
    RunUntil("log.length === 5");
    EXPECT_EQ(Text("log.sort().join('; ')"),
              "b 0 true '' 0 " + std::string(c.host) + " " + a_port + "; b 2 true 'zz' 2 " +
                  c.host + " " + a_port + "; b 3 true 'abc' 3 " + c.host + " " + a_port +
                  "; q1 done 0 3; q2 done 0 0");
    CloseAll("a, b");
  }
  env()->options()->udpQueueSends = false;
}

TEST_F(UdpTest, QueuedSendsKeepTheirBytesStill) {
  // Views of every kind and size, some sharing a buffer; the script drops
  // them and collections run before libuv sends them.
  env()->options()->udpQueueSends = true;
  // The first send gathers 2 bytes and a 3000-byte view of a larger buffer. The function wrapping
  // both sends leaves script with no variable that holds the views or the requests.
  RunChecked(R"JS(
    var a = open('bind', '127.0.0.1', 'a'), b = open('bind', '127.0.0.1', 'b');
    b.onmessage = (nread, handle, buffer) => log.push(buffer.length + ':' + buffer[0] + '-' +
                                                      buffer[buffer.length - 1]);
    b.recvStart();
    (() => {
      const big = new Uint8Array(4000).fill(7);
      big[0] = 1;
      a.send(req('s1'), [new Uint8Array([2, 3]), new DataView(big.buffer, 0, 3000)], 2,
             b.port, '127.0.0.1', true);
      a.send(req('s2'), [Uint8Array.of(9, 8, 7, 6)], 1, b.port, '127.0.0.1', true);
    })();
  )JS");
  // Collecting before the loop runs means that the pending sends themselves must keep the request
  // objects alive, or their `oncomplete` could not be called.
  FullGC();
  RunUntil("log.length === 4");
  // 3002 is 2 + 3000. The first byte, 2, comes from the small view and the last, 7, from the fill.
  // A gather in the wrong order would start with the 1 stored in `big[0]`.
  EXPECT_EQ(Text("log.sort().join()"), "3002:2-7,4:9-6,s1 done 0 3002,s2 done 0 4");
  env()->options()->udpQueueSends = false;
  CloseAll("a, b");
}

TEST_F(UdpTest, ConnectedSocketsAndNames) {
  RunChecked(
      "var a = open('bind', '127.0.0.1', 'a'), b = open('bind', '127.0.0.1', 'b');"
      "b.recvStart();");
  // Borrowed from the script object, so it must not be used after `CloseAll`.
  UdpWrap* a = Wrap("a");
  EXPECT_EQ(a->PeerAddress().family(), 0) << "not connected: the empty address";
  EXPECT_EQ(Number("a.getpeername({})"), UV_ENOTCONN);
  // The four-argument form names no destination and works only on a connected socket.
  EXPECT_EQ(Number("a.send(req('x'), [bytes('x')], 1, false)"), UV_EDESTADDRREQ);
  // A port above 65535 is taken modulo 65536.
  EXPECT_EQ(Number("a.connect('127.0.0.1', b.port + 65536)"), 0);
  // With a peer port of 40000, for example, connect was given 105536, and 105536 - 65536 is 40000
  // again.
  EXPECT_EQ(a->PeerAddress().port(), Number("b.port"));
  EXPECT_EQ(a->LocalAddress().port(), Number("a.port"));
  EXPECT_EQ(Text("var n = {}; a.getpeername(n); `${n.address} ${n.family} ${n.port === b.port}`"),
            "127.0.0.1 ipv4 true");
  // Once connected the rule turns round: the short form sends and answers 2 + 1, while naming a
  // destination fails, even if it is the peer itself.
  EXPECT_EQ(Text("[a.send(req('c'), [bytes('on')], 1, false),"
                 " a.send(req('c'), [bytes('x')], 1, b.port, '127.0.0.1', false)].join()"),
            Codes({3, UV_EISCONN}));
  // Only the first send went out, so a single entry is expected.
  RunUntil("log.length === 1");
  EXPECT_EQ(Text("log[0].split(' ').slice(0, 4).join(' ')"), "b 2 true 'on'");
  EXPECT_EQ(Number("a.disconnect()"), 0);
  // Disconnecting brings back the empty address seen before connecting.
  EXPECT_EQ(a->PeerAddress().family(), 0);
  EXPECT_EQ(Number("a.getpeername({})"), UV_ENOTCONN);
  EXPECT_EQ(Number("a.connect('127.0.0.1.1', 9)"), UV_EINVAL);
  CloseAll("a, b");
}

TEST_F(UdpTest, BindingNotifiesTheListenerOnlyWhenBound) {
  RunChecked("var s = new UDP();");
  UdpWrap* wrap = Wrap("s");
  // Lives on the stack, so the socket must stop pointing at it before the test returns.
  RecordingSink sink(16);
  wrap->SetListener(&sink);
  EXPECT_EQ(Number("s.bind('not an address', 0, 0)"), UV_EINVAL);
  // The method fixes the address family, so valid IPv4 text is still malformed for `bind6`.
  EXPECT_EQ(Number("s.bind6('127.0.0.1', 0, 0)"), UV_EINVAL);
  EXPECT_EQ(Joined(sink.log), "");
  // The failed attempts left the socket unbound, so the same object can still be bound.
  EXPECT_EQ(Number("s.bind('127.0.0.1', 0, 0)"), 0);
  EXPECT_EQ(Joined(sink.log), "bound");
  // Makes the wrap its own listener again, so that closing and anything later no longer reaches
  // the sink.
  wrap->SetListener(wrap);
  CloseAll("s");
}

TEST_F(UdpTest, AReceiveErrorReachesTheMessageHandler) {
  // A connected socket hears of the peer's refusal (the kernel's ICMP port
  // unreachable) on its next receive.
  RunChecked(
      "var gone = open('bind', '127.0.0.1', 'gone'), port = gone.port;"
      "var a = open('bind', '127.0.0.1', 'a');"
      "var closed = false; gone.close(() => { closed = true; });");
  // The port must really be free before the send, or the old socket would accept the datagram and
  // no refusal would come back.
  RunUntil("closed");
  // Receiving starts before the send, so the refusal has a handler to reach. The send itself does
  // not report it, because it arrives later.
  RunChecked("a.recvStart(); a.connect('127.0.0.1', port); a.send(req('x'), [bytes('?')], 1, false)");
  RunUntil("log.length === 1");
  // The error takes the place of the size, and there is neither a buffer nor a sender.
  EXPECT_EQ(Text("log[0]"), "a " + std::to_string(UV_ECONNREFUSED) + " true none");
  CloseAll("a");
}

TEST_F(UdpTest, AClosingSocketRefusesWithEBADF) {
  RunChecked("var s = open('bind', '127.0.0.1', 's')");
  // Read while the socket is open; the check below proves it is a real datagram descriptor and not
  // an error code.
  const int fd = static_cast<int>(Number("s.fd"));
  int type = 0;
  socklen_t length = sizeof(type);
  ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length), 0);
  EXPECT_EQ(type, SOCK_DGRAM);
  EXPECT_EQ(Number("new UDP().fd"), UV_EBADF) << "no socket before it is bound";
  // The close callback needs a loop pass, so until `RunUntil` the object is closing but still has
  // its native side. The two groups of checks cover the state before and after that point.
  RunChecked("var closed = false; s.close(() => { closed = true; });");
  // Its descriptor is closed already: nothing may open another for it.
  EXPECT_EQ(Text("[s.recvStart(), s.recvStop(), s.send(req('x'), [bytes('x')], 1, 9,"
                 " '127.0.0.1', true), s.fd, s.bind('127.0.0.1', 0, 0), s.setTTL(3),"
                 " s.connect('127.0.0.1', 9)].join()"),
            Codes({UV_EBADF, UV_EBADF, UV_EBADF, UV_EBADF, UV_EBADF, UV_EBADF, UV_EBADF}));
  RunUntil("closed");
  // The native side is gone: every method answers UV_EBADF.
  EXPECT_EQ(Text("[s.recvStart(), s.bind('127.0.0.1', 0, 0), s.getsockname({})].join()"),
            Codes({UV_EBADF, UV_EBADF, UV_EBADF}));
}

TEST_F(UdpTest, OptionsReadBackFromTheKernel) {
  RunChecked("var s = new UDP();");
  // Nothing to set before there is a socket.
  EXPECT_EQ(Number("s.setTTL(5)"), UV_EBADF);
  // `bufferSize` reports failure by answering undefined and filling in the context object, unlike
  // the setters, which return the code.
  EXPECT_EQ(Text("var ctx = {}; `${s.bufferSize(0, true, ctx)} ${ctx.code} ${ctx.syscall}`"),
            "undefined EBADF uv_recv_buffer_size");
  RunChecked("s.bind('127.0.0.1', 0, 0)");
  const int fd = static_cast<int>(Number("s.fd"));
  // Reads one option straight from the kernel, bypassing the binding. When the answer is a single
  // byte, the rest of `value` keeps its initial -1, so only that byte may be used: on a
  // little-endian machine a one-byte 7 would otherwise read as -249.
  auto option = [fd](int level, int name) {
    int value = -1;
    socklen_t length = sizeof(value);
    EXPECT_EQ(getsockopt(fd, level, name, &value, &length), 0);
    return length == 1 ? static_cast<int>(*reinterpret_cast<unsigned char*>(&value)) : value;
  };
  EXPECT_EQ(Text("[s.setTTL(7), s.setMulticastTTL(3), s.setMulticastLoopback(0),"
                 " s.setBroadcast(1), s.setMulticastInterface('127.0.0.1')].join()"),
            "0,0,0,0,0");
  EXPECT_EQ(option(IPPROTO_IP, IP_TTL), 7);
  EXPECT_EQ(option(IPPROTO_IP, IP_MULTICAST_TTL), 3);
  EXPECT_EQ(option(IPPROTO_IP, IP_MULTICAST_LOOP), 0);
  EXPECT_EQ(option(SOL_SOCKET, SO_BROADCAST), 1);
  in_addr iface{};
  socklen_t length = sizeof(iface);
  ASSERT_EQ(getsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &iface, &length), 0);
  // The kernel keeps the address in network byte order, while `INADDR_LOOPBACK` is in host order.
  EXPECT_EQ(ntohl(iface.s_addr), INADDR_LOOPBACK);
  // In order: a TTL below 1, a multicast TTL above 255, text that is no address, a group that is
  // not multicast, leaving a group that was never joined, and a malformed source. Only the fifth
  // has well-formed arguments, so its error differs. Both null and undefined stand for no
  // particular interface.
  EXPECT_EQ(Text("[s.setTTL(0), s.setMulticastTTL(256), s.setMulticastInterface('nowhere'),"
                 " s.addMembership('127.0.0.1', null), s.dropMembership('224.0.0.250', undefined),"
                 " s.addSourceSpecificMembership('x', '232.1.1.1', null)].join()"),
            Codes({UV_EINVAL, UV_EINVAL, UV_EINVAL, UV_EINVAL, UV_EADDRNOTAVAIL, UV_EINVAL}));
  // Setting answers the size asked for; Linux keeps twice that, and reading
  // answers what it keeps.
  EXPECT_EQ(Number("s.bufferSize(65536, true, {})"), 65536);
  // A size of 0 reads instead of setting: 2 * 65536 is 131072. The second argument picks the
  // receive buffer when true and the send buffer when false.
  EXPECT_EQ(Number("s.bufferSize(0, true, {})"), 131072);
  EXPECT_EQ(option(SOL_SOCKET, SO_RCVBUF), 131072);
  // The operands run left to right, so the read sees the new size: 32768 + 65536 is 98304.
  EXPECT_EQ(Number("s.bufferSize(32768, false, {}) + s.bufferSize(0, false, {})"), 98304);
  EXPECT_EQ(option(SOL_SOCKET, SO_SNDBUF), 65536);
  // Starts from a fresh context so that the earlier EBADF cannot satisfy the check. A fraction is
  // refused as a size.
  EXPECT_EQ(Text("ctx = {}; `${s.bufferSize(1.5, false, ctx)} ${ctx.code} ${ctx.syscall}`"),
            "undefined EINVAL uv_send_buffer_size");
  CloseAll("s");
}

TEST_F(UdpTest, ASocketPassedOverAPipeArrivesUsable) {
  SetGlobal("pipes", LoadBinding("pipe_wrap"));
  SetGlobal("stream", LoadBinding("stream_wrap"));
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  SetGlobal("fd", engine::Integer::New(isolate(), fds[0]));
  // `state[0]` holds the length of a read and `state[1]` its offset in the buffer. `pendingHandle`
  // is looked at inside `onread`, so the log shows whether the socket was there when its bytes
  // were delivered.
  RunChecked(R"JS(
    var receiver = new pipes.Pipe(pipes.constants.IPC);
    receiver.open(fd);
    var reads = [];
    var state = stream.streamBaseState;
    receiver.onread = (b) => reads.push(b === undefined ? 'end' :
      `${text(new Uint8Array(b, state[1], state[0]))} ${receiver.pendingHandle instanceof UDP}`);
    receiver.readStart();
    var sent = open('bind', '127.0.0.1', 'sent'), peer = open('bind', '127.0.0.1', 'peer');
    peer.recvStart();
  )JS");
  // A bare libuv pipe on the test's stack. It is opened for handle passing, as the receiving end
  // is, and must stay in scope until its close has been processed.
  uv_pipe_t sender;
  ASSERT_EQ(uv_pipe_init(loop(), &sender, 1), 0);
  ASSERT_EQ(uv_pipe_open(&sender, fds[1]), 0);
  char hello[] = "hello";
  uv_buf_t buf = uv_buf_init(hello, 5);
  uv_write_t write_req;
  // The socket travels along with the five bytes. The buffer and request belong to the caller, so
  // they stay in scope while the loop runs.
  ASSERT_EQ(uv_write2(&write_req, reinterpret_cast<uv_stream_t*>(&sender), &buf, 1,
                      reinterpret_cast<uv_stream_t*>(Wrap("sent")->handle()), nullptr),
            0);
  RunUntil("reads.length === 1");
  EXPECT_EQ(Text("reads[0]"), "hello true");
  auto* arrived = BindingObject::Unwrap<AsyncResourceWrap>(
      RunChecked("receiver.pendingHandle").As<engine::Object>());
  auto* receiver = BindingObject::Unwrap<AsyncResourceWrap>(
      RunChecked("receiver").As<engine::Object>());
  // An accepted handle is recorded as triggered by the pipe it came in on.
  EXPECT_EQ(arrived->get_trigger_async_id(), receiver->get_async_id());
  EXPECT_EQ(arrived->provider_type(), PROVIDER_UDP);
  // The same socket, bound where the sender bound it, and it sends.
  EXPECT_EQ(Text("var got = receiver.pendingHandle, n = {}; got.getsockname(n);"
                 "`${n.port === sent.port} ` +"
                 "got.send(req('g'), [bytes('via pipe')], 1, peer.port, '127.0.0.1', false)"),
            "true 9");
  // The 9 above is the 8 bytes of "via pipe" plus 1, the answer of an immediate send.
  RunUntil("log.length === 1");
  // The payload contains a space, so splitting cuts it and the fourth piece has no closing quote.
  EXPECT_EQ(Text("log[0].split(' ').slice(0, 4).join(' ')"), "peer 8 true 'via");
  // Closed before `CloseAll`, whose loop passes also finish this close while `sender` still
  // exists.
  uv_close(reinterpret_cast<uv_handle_t*>(&sender), nullptr);
  CloseAll("got, sent, peer, receiver");
}

// Puts a native consumer behind a socket implemented in script. `d` plays the socket, `api_` is
// its native face, and `sink_` records what comes through in buffers of 4 bytes.
class JSDatagramTest : public UdpTest {
 protected:
  void SetUp() override {
    UdpTest::SetUp();
    SetGlobal("js", LoadBinding("js_datagram"));
    RunChecked("var d = new js.JSDatagram(), calls = [], uncaught = [];");
    // Collects the messages of uncaught errors, so a test can check that a throwing handler was
    // reported.
    env()
        ->process_object()
        ->Set(context(), env()->isolate_data()->fatal_exception_string(),
              Fn("(function (error) { uncaught.push(error.message); return true; })"))
        .Check();
    // Points into the object held by the script global `d`, which must exist first.
    api_ = DatagramApi::FromObject(RunChecked("d").As<engine::Object>());
    api_->SetListener(&sink_);
  }
  void TearDown() override {
    // Detached while the environment, and with it `d`, still exists; `api_` must not be used after
    // the base teardown.
    api_->SetListener(nullptr);
    UdpTest::TearDown();
  }

  DatagramApi* api_ = nullptr;
  RecordingSink sink_{4};
};

TEST_F(JSDatagramTest, FedDatagramsReachTheConsumerInPieces) {
  RunChecked(
      "d.feedDatagram(bytes('0123456789'), 4, '127.0.0.1', 70000, 7);"
      "d.feedDatagram(new Uint8Array(0), 4, '127.0.0.1', 1, 0);"
      "d.feedDatagram(new DataView(bytes('xyz').buffer, 1), 6, '::1', 2, 0);"
      "d.feedDatagram(bytes('v6'), 5, '::1', 3, 1);");
  // Ten bytes arrive as 4, 4 and 2, each piece with the same sender and flags. Port 70000 wraps to
  // 70000 - 65536 = 4464. The empty datagram leaves no entry, and the view starting at offset 1
  // yields "yz".
  EXPECT_EQ(Joined(sink_.log),
            "4 0123 127.0.0.1 4464 7; 4 4567 127.0.0.1 4464 7; 2 89 127.0.0.1 4464 7; "
            "2 yz ::1 2 0; 2 v6 ::1 3 1");
  // An address of another family than the one named is refused.
  EXPECT_TRUE(Run("d.feedDatagram(bytes('x'), 4, '::1', 1, 0)").IsEmpty());
  // The refused call threw before anything was delivered.
  EXPECT_EQ(sink_.log.size(), 5u);
  RunChecked("d.reportBound()");
  EXPECT_EQ(sink_.log.back(), "bound");
  // No kernel socket stands behind these names: both ends answer port 1337.
  EXPECT_EQ(api_->PeerAddress().port(), 1337);
  EXPECT_EQ(api_->LocalAddress().port(), 1337);
  EXPECT_EQ(api_->LocalAddress().ToText(), "127.0.0.1");
}

TEST_F(JSDatagramTest, HandlersAnswerForTheSocket) {
  // Whatever a handler returns becomes the native result, converted to an integer, so '-9' gives
  // -9. `onsend` keeps each request, because its completion is reported by script later.
  RunChecked(
      "d.onrecvstart = () => { throw new Error('boom'); };"
      "d.onrecvstop = () => '-9';"
      "var sends = [];"
      "d.onsend = (req, buffers, address) => {"
      "  sends.push([req, buffers.map(text).join('+'), address && address.port]);"
      "  return sends.length === 1 ? 0 : sends.length === 2 ? undefined : -5;"
      "};");
  // A throwing handler is an uncaught exception; the caller sees UV_EPROTO.
  EXPECT_EQ(api_->RecvStart(), UV_EPROTO);
  // The error went to the process handler and did not stay pending, so later calls into script
  // still work.
  EXPECT_EQ(Text("uncaught.join()"), "boom");
  EXPECT_EQ(api_->RecvStop(), -9);
  char one[] = "ab";
  char two[] = "c";
  uv_buf_t bufs[] = {uv_buf_init(one, 2), uv_buf_init(two, 1)};
  sockaddr_storage to;
  ASSERT_EQ(ParseSockAddr(AF_INET, "127.0.0.1", 99, &to), 0);
  EXPECT_EQ(api_->Send(bufs, 2, reinterpret_cast<sockaddr*>(&to)), 0);
  // Without a destination the handler's `address` is undefined, which the log of sends shows in
  // place of a port.
  EXPECT_EQ(api_->Send(bufs, 1, nullptr), 0) << "undefined answers 0";
  // Starts at the second buffer, so only "c" is offered, and the handler's third answer refuses
  // it.
  EXPECT_EQ(api_->Send(bufs + 1, 1, nullptr), -5);
  EXPECT_EQ(Text("sends.map((s) => `${s[1]} ${s[2]}`).join(', ')"),
            "ab+c 99, ab undefined, c undefined");
  // Script completes the sends it took; a refused one has no request left,
  // and a request of another kind is no send of this socket.
  RunChecked(
      "d.reportSendDone(sends[1][0], 0); d.reportSendDone(sends[0][0], -3);"
      "d.reportSendDone(sends[2][0], 0); d.reportSendDone(new UDPSendWrap(), 0);"
      "d.reportSendDone(sends[0][0], 0);");
  // Entries follow the order of the reports and not of the sends: first "ab" with 2 bytes, then
  // "ab" and "c" with 3. The refused, foreign and repeated reports add nothing.
  EXPECT_EQ(Joined(sink_.log), "sent 2 0; sent 3 -3");
}

TEST_F(UdpTest, AScriptDrivenSocketWithoutAConsumerIgnoresWhatScriptFeeds) {
  SetGlobal("js", LoadBinding("js_datagram"));
  // No listener is ever set here. The three feeding calls answer undefined, which `join()` writes
  // as nothing, leaving three commas before the 4 from the handler.
  EXPECT_EQ(Text("var d = new js.JSDatagram(); d.onrecvstart = () => 4;"
                 "[d.feedDatagram(bytes('x'), 4, '127.0.0.1', 1, 0), d.reportBound(),"
                 " d.reportSendDone({}, 0), d.recvStart()].join()"),
            ",,,4");
}

}  // namespace
}  // namespace fesk
