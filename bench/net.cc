// TCP over the loopback, in one run: 1 GiB from a client to a server (both
// in one process and one event loop), the same 1 GiB echoed back by the
// server as it comes (the client counts it back), and 20,000 round trips of
// a 64-byte message echoed back; by a plain C program over libuv (the
// reference, whose echo copies each read into a new block) and
// by fesk's sockets module. Each side measures its own transfer or echoes,
// after connecting, so the figures are the cost of moving the bytes, not of
// starting up. The client writes 64 KiB chunks, keeping at most 1 MiB
// queued, as a program that respects back-pressure would, and the echoing
// server stops reading while more than 1 MiB of echo waits to leave (without
// that, a run where the client's reads fall behind queues the whole GiB in
// the server, and the figure measures that instead). Medians of three
// rounds; the ratio is the C time over fesk's (1.0 means as fast).
//
// Usage: bench_net [rounds]
#include <unistd.h>
#include <uv.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "uv_support.h"

namespace {

using fesk_bench::Clock;
using fesk_bench::Millis;
using fesk_bench::CheckUv;

constexpr uint64_t kTotal = uint64_t{1} << 30;
constexpr size_t kChunk = 64 * 1024;
constexpr size_t kMaxQueued = 1 << 20;
constexpr int kRoundTrips = 20000;
constexpr size_t kMessage = 64;

// ---- The C reference ---------------------------------------------------------

struct Bench {
  uv_loop_t* loop = uv_default_loop();
  uv_tcp_t server;
  uv_tcp_t client;
  uv_tcp_t accepted;
  uv_connect_t connect_req;
  bool echo = false;
  bool bulk_echo = false;
  std::vector<char> chunk = std::vector<char>(kChunk, 'x');
  char read_area[65536];
  // The echo's blocks: read into, written back, then free again.
  std::vector<char*> free_blocks;
  std::vector<std::unique_ptr<char[]>> blocks;
  bool server_paused = false;  // the echo's reads wait for its writes
  uint64_t sent = 0;
  uint64_t received = 0;
  int trips = 0;
  size_t client_got = 0;
  Clock::time_point start;
  double ms = 0;
};

Bench* bench;

void Alloc(uv_handle_t*, size_t, uv_buf_t* buf) {
  *buf = uv_buf_init(bench->read_area, sizeof(bench->read_area));
}

// The echoing server reads into a free block, made when none is free.
void AllocBlock(uv_handle_t*, size_t, uv_buf_t* buf) {
  if (bench->free_blocks.empty()) {
    bench->blocks.emplace_back(new char[kChunk]);
    bench->free_blocks.push_back(bench->blocks.back().get());
  }
  *buf = uv_buf_init(bench->free_blocks.back(), kChunk);
  bench->free_blocks.pop_back();
}

void CloseAll() {
  uv_close(reinterpret_cast<uv_handle_t*>(&bench->client), nullptr);
  uv_close(reinterpret_cast<uv_handle_t*>(&bench->accepted), nullptr);
  uv_close(reinterpret_cast<uv_handle_t*>(&bench->server), nullptr);
}

void Pump();

void AfterWrite(uv_write_t* req, int status) {
  CheckUv(status, "write");
  delete req;
  Pump();
}

void Pump() {
  uv_stream_t* stream = reinterpret_cast<uv_stream_t*>(&bench->client);
  while (bench->sent < kTotal && uv_stream_get_write_queue_size(stream) < kMaxQueued) {
    uv_buf_t buf = uv_buf_init(bench->chunk.data(), kChunk);
    auto* req = new uv_write_t;
    CheckUv(uv_write(req, stream, &buf, 1, AfterWrite), "write");
    bench->sent += kChunk;
  }
}

void SendMessage() {
  uv_buf_t buf = uv_buf_init(bench->chunk.data(), kMessage);
  auto* req = new uv_write_t;
  CheckUv(uv_write(req, reinterpret_cast<uv_stream_t*>(&bench->client), &buf, 1,
                 [](uv_write_t* r, int status) {
                   CheckUv(status, "write");
                   delete r;
                 }),
        "write");
}

void ServerRead(uv_stream_t* stream, ssize_t nread, const uv_buf_t* buf) {
  const bool echoing = bench->echo || bench->bulk_echo;
  if (nread <= 0) {
    if (echoing && buf->base != nullptr) bench->free_blocks.push_back(buf->base);
    return;
  }
  if (!echoing) {
    bench->received += static_cast<uint64_t>(nread);
    if (bench->received == kTotal) {
      bench->ms = Millis(Clock::now() - bench->start);
      CloseAll();
    }
    return;
  }
  // Echo what came from the block it came in, which goes back to the free
  // list once written.
  uv_buf_t out = uv_buf_init(buf->base, static_cast<unsigned>(nread));
  auto* req = new uv_write_t;
  req->data = buf->base;
  CheckUv(uv_write(req, stream, &out, 1, [](uv_write_t* r, int status) {
          CheckUv(status, "write");
          bench->free_blocks.push_back(static_cast<char*>(r->data));
          if (bench->server_paused && uv_stream_get_write_queue_size(r->handle) == 0) {
            bench->server_paused = false;
            CheckUv(uv_read_start(r->handle, AllocBlock, ServerRead), "read_start");
          }
          delete r;
        }),
        "write");
  if (uv_stream_get_write_queue_size(stream) > kMaxQueued) {
    bench->server_paused = true;
    uv_read_stop(stream);
  }
}

void ClientBulkRead(uv_stream_t*, ssize_t nread, const uv_buf_t*) {
  if (nread <= 0) return;
  bench->received += static_cast<uint64_t>(nread);
  if (bench->received == kTotal) {
    bench->ms = Millis(Clock::now() - bench->start);
    CloseAll();
  }
}

void ClientRead(uv_stream_t*, ssize_t nread, const uv_buf_t*) {
  if (nread <= 0) return;
  bench->client_got += static_cast<size_t>(nread);
  while (bench->client_got >= kMessage) {
    bench->client_got -= kMessage;
    if (++bench->trips == kRoundTrips) {
      bench->ms = Millis(Clock::now() - bench->start);
      CloseAll();
      return;
    }
    SendMessage();
  }
}

void OnConnection(uv_stream_t* server, int status) {
  CheckUv(status, "accept");
  CheckUv(uv_tcp_init(bench->loop, &bench->accepted), "tcp_init");
  CheckUv(uv_accept(server, reinterpret_cast<uv_stream_t*>(&bench->accepted)), "accept");
  CheckUv(uv_read_start(reinterpret_cast<uv_stream_t*>(&bench->accepted),
                        bench->echo || bench->bulk_echo ? AllocBlock : Alloc, ServerRead),
        "read_start");
}

void OnConnect(uv_connect_t*, int status) {
  CheckUv(status, "connect");
  bench->start = Clock::now();
  if (bench->echo) {
    uv_tcp_nodelay(&bench->client, 1);
    CheckUv(uv_read_start(reinterpret_cast<uv_stream_t*>(&bench->client), Alloc, ClientRead),
          "read_start");
    SendMessage();
  } else if (bench->bulk_echo) {
    CheckUv(uv_read_start(reinterpret_cast<uv_stream_t*>(&bench->client), Alloc, ClientBulkRead),
          "read_start");
    Pump();
  } else {
    Pump();
  }
}

double RunC(bool echo, bool bulk_echo) {
  Bench state;
  bench = &state;
  state.echo = echo;
  state.bulk_echo = bulk_echo;
  sockaddr_in any;
  uv_ip4_addr("127.0.0.1", 0, &any);
  CheckUv(uv_tcp_init(state.loop, &state.server), "tcp_init");
  CheckUv(uv_tcp_bind(&state.server, reinterpret_cast<const sockaddr*>(&any), 0), "bind");
  CheckUv(uv_listen(reinterpret_cast<uv_stream_t*>(&state.server), 16, OnConnection), "listen");
  sockaddr_in name;
  int length = sizeof(name);
  uv_tcp_getsockname(&state.server, reinterpret_cast<sockaddr*>(&name), &length);
  CheckUv(uv_tcp_init(state.loop, &state.client), "tcp_init");
  CheckUv(uv_tcp_connect(&state.connect_req, &state.client, reinterpret_cast<sockaddr*>(&name),
                       OnConnect),
        "connect");
  uv_run(state.loop, UV_RUN_DEFAULT);
  if (echo ? state.trips != kRoundTrips : state.received != kTotal) {
    fprintf(stderr, "the C reference did not finish\n");
    exit(1);
  }
  return state.ms;
}

// ---- fesk ----------------------------------------------------------------------

constexpr char kScript[] = R"JS('use strict';
const net = require('net');
const [mode] = process.argv.slice(2);
const TOTAL = 2 ** 30, CHUNK = 64 * 1024, MESSAGE = 64, TRIPS = 20000, QUEUED = 1 << 20;
const chunk = Buffer.alloc(CHUNK, 'x');
const server = net.createServer((socket) => {
  if (mode === 'echo') { socket.on('data', (data) => socket.write(data)); return; }
  if (mode === 'bulkecho') {
    // Echo, reading no more while over 1 MiB waits to leave.
    socket.on('data', (data) => {
      socket.write(data);
      if (socket.writableLength > QUEUED) socket.pause();
    });
    socket.on('drain', () => socket.resume());
    return;
  }
  let received = 0;
  socket.on('data', (data) => {
    received += data.length;
    if (received === TOTAL) finish();
  });
});
let started;
function finish() {
  console.log(`${Date.now() - started}`);
  process.exit(0);
}
server.listen(0, '127.0.0.1', () => {
  const client = net.connect(server.address().port, '127.0.0.1', () => {
    started = Date.now();
    if (mode === 'echo') {
      client.setNoDelay(true);
      let trips = 0, got = 0;
      const message = chunk.subarray(0, MESSAGE);
      client.on('data', (data) => {
        got += data.length;
        while (got >= MESSAGE) {
          got -= MESSAGE;
          if (++trips === TRIPS) finish();
          client.write(message);
        }
      });
      client.write(message);
      return;
    }
    if (mode === 'bulkecho') {
      let received = 0;
      client.on('data', (data) => {
        received += data.length;
        if (received === TOTAL) finish();
      });
    }
    let sent = 0;
    const pump = () => {
      while (sent < TOTAL) {
        sent += CHUNK;
        if (!client.write(chunk)) return;
      }
    };
    client.on('drain', pump);
    pump();
  });
});
)JS";

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
  fesk_bench::TempDir dir("net");
  const std::string script = dir.Write("net.js", kScript);
  struct Case {
    const char* name;
    const char* mode;
    bool echo;
    bool bulk_echo;
  } cases[] = {{"1 GiB one way", "bulk", false, false},
               {"1 GiB echoed (goal 0.83)", "bulkecho", false, true},
               {"20k 64-byte round trips", "echo", true, false}};
  printf("%-26s %12s %12s %8s\n", "", "libuv C ms", "fesk ms", "ratio");
  for (const Case& c : cases) {
    const fesk_bench::Medians ms = fesk_bench::Alternate(
        rounds, [&] { return RunC(c.echo, c.bulk_echo); },
        [&] { return atof(fesk_bench::RunProcess({FESK_EXECUTABLE, script, c.mode}).c_str()); });
    const double ours = ms.fesk;
    const double reference = ms.reference;
    printf("%-26s %12.1f %12.1f %7.2fx", c.name, reference, ours, reference / ours);
    if (c.echo) {
      printf("   (%.0f vs %.0f round trips/s)", kRoundTrips / (reference / 1000),
             kRoundTrips / (ours / 1000));
    } else {
      printf("   (%.0f vs %.0f MiB/s)", 1024 / (reference / 1000), 1024 / (ours / 1000));
    }
    printf("\n");
  }
  return 0;
}
