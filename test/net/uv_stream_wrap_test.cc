// Libuv stream handles over one end of a socket pair, the test holding the
// other end: synchronous and queued writes, reads, end of stream, shutdown,
// blocking mode, the stream-handle binding and handles made by native code.
#include "net/uv_stream_wrap.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/binding_methods.h"
#include "core/buffer_allocator.h"
#include "core/env_test.h"
#include "core/environment.h"

namespace fesk {
namespace {

// Exercises libuv stream wrappers over one end of a Unix socket pair while the test works the
// other end with plain system calls. `SocketStream` supplies a concrete pipe handle, and the
// fixture exposes one to script as `stream`, logging completions in `done` and reads in `reads`.
// Tests start an operation, pump the loop with `RunUntil`, and compare the logs and the shared
// state array with what the peer sees. Everything runs on one thread, so the peer must be drained
// between loop passes for a large write to finish.
class SocketStream final : public UvStreamWrap {
 public:
  // The base class is constructed before `pipe_`, so it receives only the address of a handle that
  // is not yet initialised. The body must set the handle up before anything uses the stream.
  SocketStream(Environment* env, engine::Local<engine::Object> object, int fd, bool ipc = false)
      : UvStreamWrap(env, object, reinterpret_cast<uv_stream_t*>(&pipe_), PROVIDER_PIPE) {
    CHECK_EQ(uv_pipe_init(env->event_loop(), &pipe_, ipc ? 1 : 0), 0);
    // From here the pipe owns `fd` and closes it with the handle, so callers must not close it
    // themselves.
    CHECK_EQ(uv_pipe_open(&pipe_, fd), 0);
    set_fd(fd);
  }
  void MemoryInfo(MemoryGraph*) const override {}

 private:
  uv_pipe_t pipe_;
};

class UvStreamWrapTest : public EnvTest {
 protected:
  void SetUp() override {
    static BufferAllocator* allocator = new BufferAllocator();
    buffer_allocator_ = allocator;
    EnvTest::SetUp();
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    peer_ = fds[1];
    // Lets `Drain` stop when the socket is empty instead of blocking the thread that also runs the
    // loop.
    ASSERT_EQ(fcntl(peer_, F_SETFL, O_NONBLOCK), 0);
    SetGlobal("binding", LoadBinding("stream_wrap"));
    stream_ = NewSocket(fds[0], false, "stream");
    // `state[0]` is the byte count, or the error when no buffer is passed. `state[1]` is the
    // offset in the buffer; when it is negative, `b` is already an array of the bytes and is used
    // directly.
    RunChecked(
        "var state = binding.streamBaseState, done = [], reads = [];"
        "var req = () => { const r = new binding.WriteWrap();"
        "  r.oncomplete = (...a) => done.push(a); return r; };"
        "stream.onread = (b) => reads.push(b === undefined ? state[0] :"
        "    String.fromCharCode(...(state[1] < 0 ? b : new Uint8Array(b, state[1], state[0]))));");
  }
  void TearDown() override {
    if (peer_ >= 0) close(peer_);
    EnvTest::TearDown();
  }

  SocketStream* NewSocket(int fd, bool ipc, const char* global) {
    // Inherits from the stream template, so the object has the stream methods. The internal fields
    // must be reserved before the instance is made, because the wrapper is attached to them.
    engine::Local<engine::FunctionTemplate> socket_class =
        NewClassTemplate(env(), "Socket", UvStreamWrap::ConstructorTemplate(env()));
    socket_class->InstanceTemplate()->SetInternalFieldCount(StreamApi::kInternalFieldCount);
    engine::Local<engine::Object> object =
        socket_class->InstanceTemplate()->NewInstance(context()).ToLocalChecked();
    SetGlobal(global, object);
    return new SocketStream(env(), object, fd, ipc);
  }

  // Returns what has arrived so far. An empty string can mean either that nothing is waiting or
  // that the stream has ended.
  std::string Drain() {
    std::string out;
    char chunk[65536];
    ssize_t n;
    while ((n = read(peer_, chunk, sizeof(chunk))) > 0) out.append(chunk, n);
    return out;
  }
  // Runs the loop until `condition` (a script expression) holds, draining
  // the peer meanwhile into `received`.
  void RunUntil(const char* condition, std::string* received = nullptr) {
    // Spins without sleeping, for at most 100000 passes. Draining frees room in the socket so that
    // queued writes can go on; without `received`, a large write would stall.
    for (int i = 0; i < 100000 && !RunChecked(condition)->IsTrue(); ++i) {
      uv_run(loop(), UV_RUN_NOWAIT);
      if (received != nullptr) *received += Drain();
    }
    ASSERT_TRUE(RunChecked(condition)->IsTrue()) << condition;
  }

  SocketStream* stream() { return stream_; }
  int peer_ = -1;

 private:
  SocketStream* stream_ = nullptr;
};

TEST_F(UvStreamWrapTest, TheBindingSharesTheStateArrayAndTheRequestClasses) {
  EXPECT_EQ(Text("[binding.kReadBytesOrError, binding.kArrayBufferOffset, binding.kBytesWritten,"
                 " binding.kLastWriteWasAsync].join()"),
            "0,1,2,3");
  // It is the same array object and not a copy, so native updates are visible to script at once.
  EXPECT_TRUE(RunChecked("state")->StrictEquals(env()->stream_state().GetView()));
  // A fresh request has none of the three properties, and `join()` writes undefined as nothing.
  EXPECT_EQ(Text("const s = new binding.ShutdownWrap(); [s.oncomplete, s.handle, s.callback,"
                 " typeof s.getAsyncId].join()"),
            ",,,function");
  EXPECT_EQ(Number("Object.getOwnPropertyNames(new binding.WriteWrap()).length"), 0);
  EXPECT_EQ(Number("stream.fd"), stream()->GetFD());
}

TEST_F(UvStreamWrapTest, ShortWritesGoOutAtOnceAndLongOnesQueue) {
  EXPECT_EQ(Number("stream.writeUtf8String(req(), 'ping')"), 0);
  // `state[2]` is the number of bytes in the last write and `state[3]` tells whether it is still
  // pending. Here the socket took everything, so no request was needed.
  EXPECT_EQ(Text("`${state[2]} ${state[3]} ${stream.write_queue_size}`"), "4 0 0");
  EXPECT_EQ(Drain(), "ping");
  EXPECT_EQ(env()->resources().requests_in_flight(), 0);

  // More than the socket takes: the rest waits in a request.
  RunChecked("var big = 'x'.repeat(4 << 20), r = req()");
  EXPECT_EQ(Number("stream.writeLatin1String(r, big)"), 0);
  // The count covers the whole write, 4 * 1048576 = 4194304, though part of it is still queued.
  EXPECT_EQ(Text("`${state[2]} ${state[3]}`"), "4194304 1");
  EXPECT_GT(Number("stream.write_queue_size"), 0);
  EXPECT_EQ(env()->resources().requests_in_flight(), 1);
  // A native write without a request object gets one from the binding's
  // class, and queues behind the first.
  char tail[] = "!end";
  // `tail` is not copied by the test, so it has to stay in scope until the queue is empty.
  uv_buf_t buf = uv_buf_init(tail, 4);
  StreamWriteResult result = stream()->Write(&buf, 1, nullptr, engine::Local<engine::Object>());
  EXPECT_TRUE(result.async);
  ASSERT_NE(result.req, nullptr);
  // Gives up the result's own reference; the queued request must last without it.
  result.wrap.Reset();

  std::string received;
  RunUntil("done.length === 1", &received);
  // The native write logs nothing in `done`, so its end shows only in the queue size.
  RunUntil("stream.write_queue_size === 0", &received);
  // `RunUntil` drains nothing when its condition already holds, so the last bytes are fetched
  // here.
  received += Drain();
  EXPECT_EQ(received.size(), (4u << 20) + 4);
  // The first byte that is not an x sits right after the 4194304 of the first write, which proves
  // that the second waited its turn.
  EXPECT_EQ(received.find_first_not_of('x'), 4u << 20);
  EXPECT_EQ(received.substr(4u << 20), "!end");
  EXPECT_EQ(Text("`${done[0][0]} ${done[0][1] === stream}`"), "0 true");
  // 4 for "ping", 4194304 for the long text and 4 for the tail: 4194312.
  EXPECT_EQ(Number("stream.bytesWritten"), 4 + (4 << 20) + 4);
}

TEST_F(UvStreamWrapTest, ReadsEndOfStreamAndShutdown) {
  EXPECT_EQ(Number("stream.readStart()"), 0);
  ASSERT_EQ(write(peer_, "hello", 5), 5);
  RunUntil("reads.length === 1");
  EXPECT_EQ(Text("reads[0] + ' ' + state[0]"), "hello 5");

  RunChecked("var s = new binding.ShutdownWrap(); s.oncomplete = (...a) => done.push(a)");
  EXPECT_EQ(Number("stream.shutdown(s)"), 0);
  RunUntil("done.length === 1");
  EXPECT_EQ(Text("done[0][0]"), "0");
  char byte;
  // On this nonblocking socket 0 means the end of the stream, while -1 would mean that nothing had
  // arrived yet.
  EXPECT_EQ(read(peer_, &byte, 1), 0) << "the peer sees the end of the stream";

  // Ends the other direction. Shutting down the stream's writing side left its reading side open.
  shutdown(peer_, SHUT_WR);
  RunUntil("reads.length === 2");
  EXPECT_EQ(Number("reads[1]"), UV_EOF);
  // The end of the stream adds nothing to the count, although its code was passed in the same
  // state slot.
  EXPECT_EQ(Number("stream.bytesRead"), 5);
}

TEST_F(UvStreamWrapTest, BlockingModeAndAClosedStream) {
  EXPECT_EQ(Number("stream.setBlocking(true)"), 0);
  EXPECT_EQ(Number("stream.writeUtf8String(req(), 'x')"), 0);
  EXPECT_EQ(Number("stream.setBlocking(false)"), 0);
  RunChecked("var closed = false; stream.close(() => { closed = true })");
  RunUntil("closed");
  EXPECT_EQ(Number("stream.setBlocking(true)"), UV_EINVAL);
  EXPECT_EQ(Number("stream.fd"), UV_EINVAL);
  // A method called without its wrapper answers undefined and does not throw; `String` turns that
  // into text to compare.
  EXPECT_EQ(Text("String(stream.writeUtf8String(req(), 'x'))"), "undefined")
      << "the wrapper is gone";
}

TEST_F(UvStreamWrapTest, AHandleSentOverAPipeIsOnTheStreamBeforeItsBytesAreRead) {
  SetGlobal("tcp", LoadBinding("tcp_wrap"));
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  SocketStream* receiver = NewSocket(fds[0], true, "receiver");
  EXPECT_TRUE(receiver->IsIPCPipe());
  EXPECT_FALSE(stream()->IsIPCPipe());
  uv_pipe_t sender;
  ASSERT_EQ(uv_pipe_init(loop(), &sender, 1), 0);
  ASSERT_EQ(uv_pipe_open(&sender, fds[1]), 0);
  uv_tcp_t sent;
  ASSERT_EQ(uv_tcp_init(loop(), &sent), 0);
  sockaddr_in any;
  ASSERT_EQ(uv_ip4_addr("127.0.0.1", 0, &any), 0);
  // Binding gives the handle a real descriptor. `uv_tcp_init` alone creates none, and there would
  // be nothing to pass.
  ASSERT_EQ(uv_tcp_bind(&sent, reinterpret_cast<const sockaddr*>(&any), 0), 0);

  // The pending handle is examined inside the read callback, which is what shows that it was set
  // before the bytes were delivered.
  RunChecked(
      "receiver.onread = (b) => reads.push(b === undefined ? state[0] :"
      "  `${text = String.fromCharCode(...(state[1] < 0 ? b :"
      "                                   new Uint8Array(b, state[1], state[0])))}"
      " ${receiver.pendingHandle"
      "   instanceof tcp.TCP}`); var text;"
      "receiver.readStart()");
  char bytes[] = "hello";
  uv_buf_t buf = uv_buf_init(bytes, 5);
  uv_write_t write_req;
  ASSERT_EQ(uv_write2(&write_req, reinterpret_cast<uv_stream_t*>(&sender), &buf, 1,
                      reinterpret_cast<uv_stream_t*>(&sent), nullptr),
            0);
  RunUntil("reads.length === 1");
  EXPECT_EQ(Text("reads[0]"), "hello true");
  auto* handle = BindingObject::Unwrap<AsyncResourceWrap>(
      RunChecked("receiver.pendingHandle").As<engine::Object>());
  EXPECT_EQ(handle->get_trigger_async_id(), receiver->get_async_id());
  EXPECT_EQ(Text("const n = {}; receiver.pendingHandle.getsockname(n); n.address"), "127.0.0.1");

  // Both handles are on this stack frame. The loop pass at the end finishes their closing before
  // the frame goes.
  uv_close(reinterpret_cast<uv_handle_t*>(&sender), nullptr);
  uv_close(reinterpret_cast<uv_handle_t*>(&sent), nullptr);
  RunChecked("receiver.pendingHandle.close(); receiver.close()");
  uv_run(loop(), UV_RUN_NOWAIT);
}

// How many of this process's descriptors refer to what `fd` refers to.
int OpenCopies(int fd) {
  char path[300];
  char target[256];
  char other[256];
  snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
  ssize_t length = readlink(path, target, sizeof(target) - 1);
  // No link means that `fd` is not open, reported as -1 to keep it apart from a count.
  if (length < 0) return -1;
  // `readlink` does not terminate the text it writes; the buffer keeps one byte free for this.
  target[length] = '\0';
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (dirent* entry = readdir(dir)) {
    snprintf(path, sizeof(path), "/proc/self/fd/%s", entry->d_name);
    ssize_t n = readlink(path, other, sizeof(other) - 1);
    // Socket and pipe links carry an inode number, so equal text means the same object. The count
    // includes `fd` itself. Entries that are not links give -1 and cannot match.
    if (n == length && memcmp(other, target, n) == 0) ++count;
  }
  closedir(dir);
  return count;
}

// A datagram socket and a plain pipe have no handle class here: each is
// closed when it arrives, the bytes it came with are still read, and no
// pending handle reaches script.
TEST_F(UvStreamWrapTest, AHandleOfAKindThatCannotBeAcceptedIsClosed) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  NewSocket(fds[0], true, "receiver");
  RunChecked(
      "receiver.onread = (b) => reads.push(b === undefined ? state[0] :"
      "  `${String.fromCharCode(...(state[1] < 0 ? b : new Uint8Array(b, state[1], state[0])))}"
      " ${receiver.pendingHandle}`);"
      "receiver.readStart()");
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  close(pipe_fds[0]);  // both ends name the same pipe
  const struct {
    const char* name;
    int fd;
  } cases[] = {{"datagram", socket(AF_INET, SOCK_DGRAM, 0)}, {"pipe", pipe_fds[1]}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GE(c.fd, 0);
    // Keeps what the descriptor refers to alive, to count its copies.
    const int witness = dup(c.fd);
    // Sends the descriptor by hand with one data byte, and the kernel installs a copy on the
    // receiving side.
    char byte = 'x';
    iovec iov = {&byte, 1};
    // The macros treat this buffer as a `cmsghdr`, so it needs that type's alignment.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message = {};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(header), &c.fd, sizeof(int));
    ASSERT_EQ(sendmsg(fds[1], &message, 0), 1);
    // The message in flight holds its own reference, so only the witness and the received copy
    // remain.
    close(c.fd);
    RunChecked("reads = []");
    RunUntil("reads.length === 1");
    // One more pass, so that closing the unwanted copy can finish before the copies are counted.
    uv_run(loop(), UV_RUN_NOWAIT);
    EXPECT_EQ(Text("reads[0]"), "x undefined");
    EXPECT_EQ(OpenCopies(witness), 1) << "the received copy is still open";
    close(witness);
  }
  // This end was never handed to libuv, so the test closes it itself.
  close(fds[1]);
  RunChecked("receiver.close()");
  uv_run(loop(), UV_RUN_NOWAIT);
}

TEST_F(UvStreamWrapTest, HandlesMadeByNativeCodeTakeTheirParentAsTrigger) {
  // The constructor stores the trigger id in force while it runs, times ten, plus its type
  // argument, so one number shows both.
  engine::Local<engine::FunctionTemplate> tmpl = engine::FunctionTemplate::New(
      isolate(), [](const engine::FunctionCallbackInfo<engine::Value>& info) {
        Environment* env = GetCallerEnvironment(info);
        engine::Local<engine::Object> self = info.This();
        self->Set(env->context(), engine::String::NewFromUtf8(info.GetIsolate(), "made")
                      .ToLocalChecked(),
                  engine::Number::New(info.GetIsolate(),
                                      env->async_hooks()->default_trigger_id() * 10 +
                                          info[0].As<engine::Int32>()->Value()))
            .Check();
      });
  const double before = env()->async_hooks()->default_trigger_id();
  engine::Local<engine::Object> made =
      InstantiateHandle(env(), stream(), tmpl, 0).ToLocalChecked();
  // The type passed is 0, so a stream with async id 7, for example, gives 70.
  EXPECT_EQ(made->Get(context(), Str("made")).ToLocalChecked()->NumberValue(context()).FromJust(),
            stream()->get_async_id() * 10);
  // The parent's id applies only while the object is being made; the previous default must be back
  // afterwards.
  EXPECT_EQ(env()->async_hooks()->default_trigger_id(), before);
}

}  // namespace
}  // namespace fesk
