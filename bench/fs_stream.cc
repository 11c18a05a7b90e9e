// A 1 GiB file sent over loopback TCP, in one run: by a plain C program
// over libuv (the reference: read 64 KiB from the file, write it to the
// socket, read the next once the write is done), and by fesk twice, with
// pipeline() of a file read stream into the socket (the stream bridge: the
// bytes never enter script) and with readStream.pipe(socket) (the script
// way: every chunk becomes a Buffer that script hands to the socket). A
// server in the same process and loop counts the bytes; each side measures
// from connecting to the server having everything. The file is sparse, so
// the figures are the cost of moving the bytes, not of the disk. Medians of
// three rounds; a ratio is the C time over fesk's (1.0 means as fast).
//
// Usage: bench_fs_stream [rounds]
#include <fcntl.h>
#include <unistd.h>
#include <uv.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

// ---- The C reference ---------------------------------------------------------

struct Bench {
  uv_loop_t* loop = uv_default_loop();
  uv_tcp_t server;
  uv_tcp_t client;
  uv_tcp_t accepted;
  uv_connect_t connect_req;
  uv_fs_t read_req;
  uv_write_t write_req;
  uv_file file = -1;
  std::vector<char> chunk = std::vector<char>(kChunk);
  char read_area[65536];
  uint64_t received = 0;
  Clock::time_point start;
  double ms = 0;
};

Bench* bench;

void ReadNext();

void AfterWrite(uv_write_t*, int status) {
  CheckUv(status, "write");
  ReadNext();
}

void AfterRead(uv_fs_t* req) {
  const ssize_t n = req->result;
  uv_fs_req_cleanup(req);
  CheckUv(static_cast<int>(std::min<ssize_t>(n, 0)), "read");
  if (n == 0) return;
  uv_buf_t buf = uv_buf_init(bench->chunk.data(), static_cast<unsigned>(n));
  CheckUv(uv_write(&bench->write_req, reinterpret_cast<uv_stream_t*>(&bench->client), &buf, 1,
                 AfterWrite),
        "write");
}

void ReadNext() {
  uv_buf_t buf = uv_buf_init(bench->chunk.data(), kChunk);
  CheckUv(uv_fs_read(bench->loop, &bench->read_req, bench->file, &buf, 1, -1, AfterRead), "read");
}

void Alloc(uv_handle_t*, size_t, uv_buf_t* buf) {
  *buf = uv_buf_init(bench->read_area, sizeof(bench->read_area));
}

void ServerRead(uv_stream_t*, ssize_t nread, const uv_buf_t*) {
  if (nread < 0) return;
  bench->received += static_cast<uint64_t>(nread);
  if (bench->received == kTotal) {
    bench->ms = Millis(Clock::now() - bench->start);
    uv_close(reinterpret_cast<uv_handle_t*>(&bench->client), nullptr);
    uv_close(reinterpret_cast<uv_handle_t*>(&bench->accepted), nullptr);
    uv_close(reinterpret_cast<uv_handle_t*>(&bench->server), nullptr);
  }
}

void OnConnection(uv_stream_t* server, int status) {
  CheckUv(status, "accept");
  CheckUv(uv_tcp_init(bench->loop, &bench->accepted), "tcp_init");
  CheckUv(uv_accept(server, reinterpret_cast<uv_stream_t*>(&bench->accepted)), "accept");
  CheckUv(uv_read_start(reinterpret_cast<uv_stream_t*>(&bench->accepted), Alloc, ServerRead),
        "read_start");
}

void OnConnect(uv_connect_t*, int status) {
  CheckUv(status, "connect");
  bench->start = Clock::now();
  ReadNext();
}

double RunC(const std::string& path) {
  Bench state;
  bench = &state;
  uv_fs_t open_req;
  state.file = uv_fs_open(nullptr, &open_req, path.c_str(), O_RDONLY, 0, nullptr);
  uv_fs_req_cleanup(&open_req);
  CheckUv(state.file, "open");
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
  close(state.file);
  if (state.received != kTotal) {
    fprintf(stderr, "the C reference did not finish\n");
    exit(1);
  }
  return state.ms;
}

// ---- fesk ----------------------------------------------------------------------

constexpr char kScript[] = R"JS('use strict';
const fs = require('fs');
const net = require('net');
const { pipeline } = require('stream');
const [file, mode] = process.argv.slice(2);
const TOTAL = 2 ** 30;
let started;
const server = net.createServer((socket) => {
  let received = 0;
  socket.on('data', (data) => {
    received += data.length;
    if (received === TOTAL) {
      console.log(`${Date.now() - started}`);
      process.exit(0);
    }
  });
});
server.listen(0, '127.0.0.1', () => {
  const client = net.connect(server.address().port, '127.0.0.1', () => {
    started = Date.now();
    const source = fs.createReadStream(file);
    if (mode === 'bridge') {
      pipeline(source, client, (err) => { if (err) throw err; });
    } else {
      source.pipe(client);
    }
  });
});
)JS";

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
  fesk_bench::TempDir dir("fs_stream");
  const std::string script = dir.Write("send.js", kScript);
  const std::string file = dir.Write("data", "", 0);
  if (truncate(file.c_str(), static_cast<off_t>(kTotal)) != 0) {
    perror("truncate");
    return 1;
  }
  struct Case {
    const char* name;
    const char* mode;
  } cases[] = {{"1 GiB, pipeline (bridge)", "bridge"}, {"1 GiB, pipe (script)", "script"}};
  printf("%-26s %12s %12s %8s\n", "", "libuv C ms", "fesk ms", "ratio");
  for (const Case& c : cases) {
    const fesk_bench::Medians ms = fesk_bench::Alternate(
        rounds, [&] { return RunC(file); },
        [&] { return atof(fesk_bench::RunProcess({FESK_EXECUTABLE, script, file, c.mode}).c_str()); });
    printf("%-26s %12.1f %12.1f %7.2fx   (%.0f vs %.0f MiB/s)\n", c.name, ms.reference, ms.fesk,
           ms.reference / ms.fesk, 1024 / (ms.reference / 1000), 1024 / (ms.fesk / 1000));
  }
  return 0;
}
