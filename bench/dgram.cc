// UDP over the loopback, in one run: 100,000 datagrams of 64 and of 1,200
// bytes from one socket to another (both in one process and one event
// loop), by a plain C program over libuv (the reference) and by fesk's
// datagram module. The sender keeps at most 32 datagrams in flight: it sends
// the next 32 once the receiver has counted the last of the previous ones,
// so that neither side overruns the receiver's socket buffer. A window that
// has not arrived after 20 ms is counted as lost and the next one goes; the
// lost datagrams are printed beside the figures (a figure with losses
// measures less work than it claims). Medians of three rounds; the ratio is
// fesk's datagrams per second over the C program's (1.0 means as fast).
//
// Usage: bench_dgram [rounds]
#include <uv.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "uv_support.h"

namespace {

using fesk_bench::CheckUv;
using fesk_bench::Clock;
using fesk_bench::Millis;

constexpr int kDatagrams = 100000;
constexpr int kWindow = 32;
constexpr uint64_t kStallMs = 20;

struct Result {
  double ms;
  int lost;
};

// ---- The C reference ---------------------------------------------------------

struct Bench {
  uv_loop_t* loop = uv_default_loop();
  uv_udp_t sender;
  uv_udp_t receiver;
  uv_timer_t stall;
  sockaddr_in to;
  std::vector<char> payload;
  char read_area[65536];
  int sent = 0;
  int received = 0;
  int lost = 0;
  int seen_at_tick = -1;
  Clock::time_point start;
  double ms = 0;
};

Bench* bench;

void Finish() {
  bench->ms = Millis(Clock::now() - bench->start);
  uv_close(reinterpret_cast<uv_handle_t*>(&bench->sender), nullptr);
  uv_close(reinterpret_cast<uv_handle_t*>(&bench->receiver), nullptr);
  uv_close(reinterpret_cast<uv_handle_t*>(&bench->stall), nullptr);
}

// The next window, sent at once where the socket takes it, else queued.
void SendWindow() {
  const int end = std::min(bench->sent + kWindow, kDatagrams);
  for (; bench->sent < end; ++bench->sent) {
    uv_buf_t buf = uv_buf_init(bench->payload.data(), static_cast<unsigned>(bench->payload.size()));
    const sockaddr* to = reinterpret_cast<const sockaddr*>(&bench->to);
    int err = uv_udp_try_send(&bench->sender, &buf, 1, to);
    if (err >= 0) continue;
    if (err != UV_EAGAIN) CheckUv(err, "try_send");
    auto* req = new uv_udp_send_t;
    CheckUv(uv_udp_send(req, &bench->sender, &buf, 1, to,
                        [](uv_udp_send_t* r, int status) {
                          CheckUv(status, "send");
                          delete r;
                        }),
            "send");
  }
}

void OnRecv(uv_udp_t*, ssize_t nread, const uv_buf_t*, const sockaddr* from, unsigned) {
  if (nread < 0) CheckUv(static_cast<int>(nread), "recv");
  if (from == nullptr) return;
  // A datagram counted lost may still come: the counts only grow past.
  const int seen = ++bench->received + bench->lost;
  if (seen >= kDatagrams) {
    Finish();
  } else if (seen >= bench->sent) {
    SendWindow();
  }
}

void OnStall(uv_timer_t*) {
  const int seen = bench->received + bench->lost;
  if (seen == bench->seen_at_tick && seen < bench->sent) {
    bench->lost += bench->sent - seen;
    if (bench->received + bench->lost >= kDatagrams) {
      Finish();
      return;
    }
    SendWindow();
  }
  bench->seen_at_tick = bench->received + bench->lost;
}

Result RunC(size_t size) {
  Bench state;
  bench = &state;
  state.payload.assign(size, 'x');
  sockaddr_in local;
  uv_ip4_addr("127.0.0.1", 0, &local);
  CheckUv(uv_udp_init(state.loop, &state.receiver), "udp_init");
  CheckUv(uv_udp_bind(&state.receiver, reinterpret_cast<const sockaddr*>(&local), 0), "bind");
  int length = sizeof(state.to);
  uv_udp_getsockname(&state.receiver, reinterpret_cast<sockaddr*>(&state.to), &length);
  CheckUv(uv_udp_init(state.loop, &state.sender), "udp_init");
  CheckUv(uv_udp_bind(&state.sender, reinterpret_cast<const sockaddr*>(&local), 0), "bind");
  CheckUv(uv_udp_recv_start(
              &state.receiver,
              [](uv_handle_t*, size_t, uv_buf_t* buf) {
                *buf = uv_buf_init(bench->read_area, sizeof(bench->read_area));
              },
              OnRecv),
          "recv_start");
  CheckUv(uv_timer_init(state.loop, &state.stall), "timer_init");
  CheckUv(uv_timer_start(&state.stall, OnStall, kStallMs, kStallMs), "timer_start");
  state.start = Clock::now();
  SendWindow();
  uv_run(state.loop, UV_RUN_DEFAULT);
  return {state.ms, state.lost};
}

// ---- fesk ----------------------------------------------------------------------

constexpr char kScript[] = R"JS('use strict';
const dgram = require('dgram');
const [size] = process.argv.slice(2).map(Number);
const DATAGRAMS = 100000, WINDOW = 32, STALL_MS = 20;
const payload = Buffer.alloc(size, 'x');
const receiver = dgram.createSocket('udp4');
const sender = dgram.createSocket('udp4');
let sent = 0, received = 0, lost = 0, seenAtTick = -1, started, port, stall, done = false;
function finish() {
  if (done) return;
  done = true;
  console.log(`ms ${Date.now() - started}\nlost ${lost}`);
  clearInterval(stall);
  receiver.close();
  sender.close();
}
function sendWindow() {
  const end = Math.min(sent + WINDOW, DATAGRAMS);
  for (; sent < end; sent++) sender.send(payload, port, '127.0.0.1');
}
receiver.on('message', () => {
  const seen = ++received + lost;
  if (seen >= DATAGRAMS) finish();
  else if (seen >= sent) sendWindow();
});
receiver.bind(0, '127.0.0.1', () => {
  port = receiver.address().port;
  sender.bind(0, '127.0.0.1', () => {
    stall = setInterval(() => {
      const seen = received + lost;
      if (seen === seenAtTick && seen < sent) {
        lost += sent - seen;
        if (received + lost >= DATAGRAMS) return finish();
        sendWindow();
      }
      seenAtTick = received + lost;
    }, STALL_MS);
    started = Date.now();
    sendWindow();
  });
});
)JS";

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
  fesk_bench::TempDir dir("dgram");
  const std::string script = dir.Write("dgram.js", kScript);
  printf("%-22s %14s %14s %8s %12s\n", "", "libuv C dg/s", "fesk dg/s", "ratio", "lost (C/fesk)");
  for (size_t size : {size_t{64}, size_t{1200}}) {
    int lost_c = 0;
    int lost_fesk = 0;
    const fesk_bench::Medians ms = fesk_bench::Alternate(
        rounds,
        [&] {
          const Result result = RunC(size);
          lost_c += result.lost;
          return result.ms;
        },
        [&] {
          const std::string output =
              fesk_bench::RunProcess({FESK_EXECUTABLE, script, std::to_string(size)});
          lost_fesk += static_cast<int>(fesk_bench::FeskFigure(output, "lost", 0));
          return fesk_bench::FeskFigure(output, "ms", 0);
        });
    const double reference = kDatagrams / (ms.reference / 1000);
    const double ours = kDatagrams / (ms.fesk / 1000);
    printf("%-22s %14.0f %14.0f %7.2fx %6d/%d\n",
           (std::to_string(kDatagrams / 1000) + "k of " + std::to_string(size) + " bytes").c_str(),
           reference, ours, ours / reference, lost_c, lost_fesk);
  }
  return 0;
}
