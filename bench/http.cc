// HTTP/1 servers under load, in one run: wrk (Debian's) drives each server
// on the loopback for a few seconds with 32 keep-alive connections, for a
// "hello world" answer and for a 64 KiB body:
//  - fesk's http module against Go's net/http with GOMAXPROCS=1 (a program
//    of the standard library only, built here with `go build`) and nginx
//    with one worker (a configuration of its own, started on a free port);
//  - a fesk sockets program that answers every read with a fixed response
//    without parsing, against the same in python's asyncio (a Protocol
//    whose data_received writes the response), the floor each stands on;
//  - the hello answer also from a plain C responder over libuv and the
//    parser library fesk uses, as before.
// Go and nginx come from bench/setup; a server whose program is missing is
// left out of the table. Then a chunked upload: a fesk client sends 256 MiB
// to a fesk server in one request, written in 64 KiB and in 1 MiB chunks,
// both in one process; the 1 MiB figure should be at least as fast.
// Medians of the rounds, the servers taken by turns; a ratio is fesk's rate
// over the other's (1.0 means as fast, the goals are 1.0 against Go and
// python, 0.8 against nginx).
//
// Usage: bench_http [rounds] [seconds]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <uv.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "http1.h"

namespace {

constexpr char kResponse[] =
    "HTTP/1.1 200 OK\r\nContent-Length: 11\r\nConnection: keep-alive\r\n\r\nhello world";
constexpr char kCloseResponse[] =
    "HTTP/1.1 200 OK\r\nContent-Length: 11\r\nConnection: close\r\n\r\nhello world";

// ---- The C reference ---------------------------------------------------------

struct Connection {
  uv_tcp_t tcp;
  h1_state parser;
  bool close_after = false;
  char buffer[65536];
};

struct WriteReq {
  uv_write_t req;
  Connection* connection;
  bool close_after;
};

void OnClosed(uv_handle_t* handle) { delete reinterpret_cast<Connection*>(handle); }

void OnWritten(uv_write_t* req, int status) {
  auto* write = reinterpret_cast<WriteReq*>(req);
  if (status < 0 || write->close_after) {
    uv_close(reinterpret_cast<uv_handle_t*>(&write->connection->tcp), OnClosed);
  }
  delete write;
}

void Respond(Connection* connection, bool keep_alive) {
  const char* text = keep_alive ? kResponse : kCloseResponse;
  uv_buf_t buf = uv_buf_init(const_cast<char*>(text), static_cast<unsigned>(strlen(text)));
  int n = uv_try_write(reinterpret_cast<uv_stream_t*>(&connection->tcp), &buf, 1);
  if (n == static_cast<int>(buf.len)) {
    if (!keep_alive) connection->close_after = true;
    return;
  }
  if (n > 0) {
    buf.base += n;
    buf.len -= n;
  }
  auto* write = new WriteReq{{}, connection, !keep_alive};
  if (uv_write(&write->req, reinterpret_cast<uv_stream_t*>(&connection->tcp), &buf, 1,
               OnWritten) != 0) {
    delete write;
  }
}

int OnMessageComplete(h1_state* state) {
  auto* connection = static_cast<Connection*>(state->data);
  Respond(connection, h1_should_keep_alive(state) != 0);
  return 0;
}

const h1_callbacks kCallbacks = {nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, OnMessageComplete, nullptr, nullptr};

void OnAlloc(uv_handle_t* handle, size_t, uv_buf_t* buf) {
  auto* connection = reinterpret_cast<Connection*>(handle);
  *buf = uv_buf_init(connection->buffer, sizeof(connection->buffer));
}

void OnRead(uv_stream_t* stream, ssize_t nread, const uv_buf_t* buf) {
  auto* connection = reinterpret_cast<Connection*>(stream);
  if (nread < 0) {
    if (!uv_is_closing(reinterpret_cast<uv_handle_t*>(stream))) {
      uv_close(reinterpret_cast<uv_handle_t*>(stream), OnClosed);
    }
    return;
  }
  if (h1_execute(&connection->parser, buf->base, static_cast<size_t>(nread)) != 0 ||
      connection->close_after) {
    uv_close(reinterpret_cast<uv_handle_t*>(stream), OnClosed);
  }
}

void OnConnection(uv_stream_t* server, int status) {
  if (status < 0) return;
  auto* connection = new Connection();
  uv_tcp_init(server->loop, &connection->tcp);
  if (uv_accept(server, reinterpret_cast<uv_stream_t*>(&connection->tcp)) != 0) {
    uv_close(reinterpret_cast<uv_handle_t*>(&connection->tcp), OnClosed);
    return;
  }
  uv_tcp_nodelay(&connection->tcp, 1);
  connection->parser.data = connection;
  h1_init(&connection->parser, H1_REQUEST, &kCallbacks);
  uv_read_start(reinterpret_cast<uv_stream_t*>(&connection->tcp), OnAlloc, OnRead);
}

// Serves in a child process until it is killed; returns its id, and its
// port through *port.
pid_t StartReference(int* port) {
  int fds[2];
  if (pipe(fds) != 0) abort();
  pid_t pid = fork();
  if (pid < 0) abort();
  if (pid > 0) {
    close(fds[1]);
    if (read(fds[0], port, sizeof(*port)) != sizeof(*port)) abort();
    close(fds[0]);
    return pid;
  }
  close(fds[0]);
  uv_loop_t* loop = uv_default_loop();
  uv_tcp_t server;
  uv_tcp_init(loop, &server);
  sockaddr_in addr;
  uv_ip4_addr("127.0.0.1", 0, &addr);
  if (uv_tcp_bind(&server, reinterpret_cast<const sockaddr*>(&addr), 0) != 0 ||
      uv_listen(reinterpret_cast<uv_stream_t*>(&server), 511, OnConnection) != 0) {
    _exit(1);
  }
  sockaddr_in bound;
  int length = sizeof(bound);
  uv_tcp_getsockname(&server, reinterpret_cast<sockaddr*>(&bound), &length);
  int bound_port = ntohs(bound.sin_port);
  if (write(fds[1], &bound_port, sizeof(bound_port)) != sizeof(bound_port)) _exit(1);
  close(fds[1]);
  uv_run(loop, UV_RUN_DEFAULT);
  _exit(0);
}

// ---- The servers ---------------------------------------------------------------

constexpr char kFeskServer[] = R"JS(
const http = require('http');
const large = Buffer.alloc(65536, 'x');
const server = http.createServer((req, res) => res.end(req.url === '/64k' ? large : 'hello world'));
server.listen(0, '127.0.0.1', () => console.log(`${server.address().port}`));
)JS";

// The floor under the http module: a fixed answer written by a sockets
// module program that parses nothing (one answer per read, which is what
// wrk's one request in flight per connection gives). The first argument
// names the body: "hello" or "64k".
constexpr char kFeskSocketServer[] = R"JS(
const net = require('net');
const body = process.argv[2] === '64k' ? 'x'.repeat(65536) : 'hello world';
const answer = Buffer.from(
  `HTTP/1.1 200 OK\r\nContent-Length: ${body.length}\r\nConnection: keep-alive\r\n\r\n${body}`);
const server = net.createServer((socket) => {
  socket.on('data', () => socket.write(answer));
  socket.on('error', () => {});
});
server.listen(0, '127.0.0.1', () => console.log(`${server.address().port}`));
)JS";

constexpr char kPythonServer[] = R"PY(
import asyncio, sys
body = b'x' * 65536 if sys.argv[1] == '64k' else b'hello world'
answer = b'HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: keep-alive\r\n\r\n' % len(body) + body

class Responder(asyncio.Protocol):
    def connection_made(self, transport):
        self.transport = transport
    def data_received(self, data):
        self.transport.write(answer)

async def main():
    server = await asyncio.get_running_loop().create_server(Responder, '127.0.0.1', 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    await server.serve_forever()

asyncio.run(main())
)PY";

constexpr char kGoServer[] = R"GO(
package main

import (
	"fmt"
	"net"
	"net/http"
	"strings"
)

func main() {
	large := []byte(strings.Repeat("x", 65536))
	http.HandleFunc("/", func(w http.ResponseWriter, r *http.Request) { w.Write([]byte("hello world")) })
	http.HandleFunc("/64k", func(w http.ResponseWriter, r *http.Request) { w.Write(large) })
	listener, err := net.Listen("tcp", "127.0.0.1:0")
	if err != nil {
		panic(err)
	}
	fmt.Println(listener.Addr().(*net.TCPAddr).Port)
	http.Serve(listener, nil)
}
)GO";

constexpr char kNginxConfig[] = R"NGINX(
worker_processes 1;
daemon off;
pid @DIR@/nginx.pid;
error_log @DIR@/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path @DIR@/body;
  proxy_temp_path @DIR@/proxy;
  fastcgi_temp_path @DIR@/fastcgi;
  uwsgi_temp_path @DIR@/uwsgi;
  scgi_temp_path @DIR@/scgi;
  server {
    listen 127.0.0.1:@PORT@;
    location = / { default_type text/plain; return 200 "hello world"; }
    location = /64k { root @DIR@/www; default_type application/octet-stream; }
  }
}
)NGINX";

// The 256 MiB upload, in the chunk size of the first argument, to a server
// in the same process that counts the bytes; prints the milliseconds.
constexpr char kUpload[] = R"JS(
const http = require('http');
const size = Number(process.argv[2]);
const total = 256 << 20;
const chunk = Buffer.alloc(size, 'u');
const server = http.createServer((req, res) => {
  let got = 0;
  req.on('data', (data) => { got += data.length; });
  req.on('end', () => res.end(`${got}`));
});
server.listen(0, '127.0.0.1', () => {
  const start = process.hrtime.bigint();
  const req = http.request({ port: server.address().port, method: 'POST', path: '/' }, (res) => {
    let text = '';
    res.on('data', (data) => { text += data; });
    res.on('end', () => {
      if (Number(text) !== total) throw new Error(`the server got ${text}`);
      console.log(`ms ${Number(process.hrtime.bigint() - start) / 1e6}`);
      server.close();
    });
  });
  let sent = 0;
  const pump = () => {
    while (sent < total) {
      sent += size;
      if (!req.write(chunk)) return req.once('drain', pump);
    }
    req.end();
  };
  pump();
});
)JS";

using fesk_bench::Accepting;
using fesk_bench::FreePort;
using fesk_bench::StartPrinting;
using fesk_bench::Stop;

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string FindProgram(const char* name) {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/usr/sbin", "/usr/lib/go/bin"}) {
    std::string path = std::string(dir) + "/" + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

struct Server {
  std::string name;
  pid_t pid = -1;
  int port = 0;
};

// ---- Load ------------------------------------------------------------------------

double RequestsPerSecond(const std::string& wrk, int port, const char* path, int seconds) {
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
  const std::string output = fesk_bench::RunProcess(
      {wrk, "-t1", "-c32", "-d" + std::to_string(seconds) + "s", url});
  const size_t at = output.find("Requests/sec:");
  if (at == std::string::npos) {
    fprintf(stderr, "wrk printed no rate:\n%s", output.c_str());
    exit(1);
  }
  return atof(output.c_str() + at + strlen("Requests/sec:"));
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? atoi(argv[1]) : 3;
  const int seconds = argc > 2 ? atoi(argv[2]) : 3;
  const std::string wrk = FindProgram("wrk");
  if (wrk.empty()) {
    fprintf(stderr, "wrk is not installed (tools/setup installs it)\n");
    return 1;
  }
  fesk_bench::TempDir dir("http");
  const std::string script = dir.Write("server.js", kFeskServer);
  const std::string socket_script = dir.Write("socket_server.js", kFeskSocketServer);
  const std::string python_script = dir.Write("server.py", kPythonServer);
  const std::string upload_script = dir.Write("upload.js", kUpload);

  // Each server serves "/" (hello world) and, but for the C one, "/64k".
  std::vector<Server> servers;
  auto add = [&](const char* name, pid_t pid, int port) {
    if (port <= 0) {
      fprintf(stderr, "%s did not start; left out\n", name);
      if (pid > 0) Stop(pid);
      return;
    }
    servers.push_back({name, pid, port});
  };
  int port = 0;
  pid_t pid = StartReference(&port);
  add("C libuv", pid, port);
  pid = StartPrinting({FESK_EXECUTABLE, script}, {}, &port);
  add("fesk http", pid, port);
  for (const char* body : {"hello", "64k"}) {
    pid = StartPrinting({FESK_EXECUTABLE, socket_script, body}, {}, &port);
    add(body[0] == 'h' ? "fesk net hello" : "fesk net 64k", pid, port);
    const std::string python = FindProgram("python3");
    if (!python.empty()) {
      pid = StartPrinting({python, python_script, body}, {}, &port);
      add(body[0] == 'h' ? "python asyncio hello" : "python asyncio 64k", pid, port);
    }
  }
  const std::string go = FindProgram("go");
  if (!go.empty()) {
    const std::string source = dir.Write("server.go", kGoServer);
    const std::string binary = dir.path() + "/go-server";
    const std::string cache = dir.path() + "/go-cache";
    const std::string build = "env HOME='" + dir.path() + "' GOCACHE='" + cache + "' GOPATH='" +
                              dir.path() + "/go-path' '" + go + "' build -o '" + binary + "' '" +
                              source + "'";
    fesk_bench::RunProcess({"/bin/sh", "-c", build});
    pid = StartPrinting({binary}, {"GOMAXPROCS=1"}, &port);
    add("Go net/http (1 proc)", pid, port);
    fesk_bench::RunProcess({"/bin/sh", "-c", "rm -rf '" + cache + "' '" + dir.path() +
                                                  "/go-path' '" + binary + "'"});
  }
  const std::string nginx = FindProgram("nginx");
  if (!nginx.empty()) {
    const int nginx_port = FreePort();
    // Its workers may run as another user, who must read the body's file.
    fesk_bench::RunProcess({"/bin/chmod", "0755", dir.path()});
    fesk_bench::RunProcess({"/bin/mkdir", "-m", "0755", "-p", dir.path() + "/www"});
    dir.Write("www/64k", std::string(65536, 'x'));
    const std::string config = dir.Write(
        "nginx.conf",
        Replace(Replace(kNginxConfig, "@DIR@", dir.path()), "@PORT@", std::to_string(nginx_port)));
    pid = StartPrinting(
        {nginx, "-p", dir.path(), "-c", config, "-e", dir.path() + "/nginx-error.log"}, {},
        nullptr);
    add("nginx (1 worker)", pid, Accepting(nginx_port) ? nginx_port : 0);
  }

  // Rates by server and path, medians of the rounds; the servers of a round
  // run one after another.
  struct Load {
    const Server* server;
    const char* path;
    std::vector<double> rates;
  };
  std::vector<Load> loads;
  for (const Server& server : servers) {
    // The fixed responders answer "/" only ("Go net/http" is not one).
    const bool net = server.name.rfind("fesk net", 0) == 0 ||
                     server.name.rfind("python", 0) == 0;
    if (net) {
      loads.push_back({&server, "/", {}});
    } else {
      loads.push_back({&server, "/", {}});
      if (server.name != "C libuv") loads.push_back({&server, "/64k", {}});
    }
  }
  for (int round = 0; round < rounds; ++round) {
    for (Load& load : loads) {
      load.rates.push_back(RequestsPerSecond(wrk, load.server->port, load.path, seconds));
    }
  }
  auto rate = [&](const char* name, const char* path) {
    for (const Load& load : loads) {
      if (load.server->name == name && strcmp(load.path, path) == 0) {
        return fesk_bench::Median(load.rates);
      }
    }
    return 0.0;
  };

  printf("32 keep-alive connections, %d s per run, medians of %d; requests/s\n", seconds, rounds);
  for (const Load& load : loads) {
    printf("  %-22s %-5s %10.0f\n", load.server->name.c_str(), load.path,
           fesk_bench::Median(load.rates));
  }
  printf("ratios (goal)\n");
  struct Ratio {
    const char* ours;
    const char* theirs;
    const char* path;
    const char* goal;
  };
  const Ratio ratios[] = {
      {"fesk http", "Go net/http (1 proc)", "/", ">= 1.0"},
      {"fesk http", "nginx (1 worker)", "/", ">= 0.8"},
      {"fesk http", "C libuv", "/", ""},
      {"fesk net hello", "python asyncio hello", "/", ">= 1.0"},
      {"fesk http", "Go net/http (1 proc)", "/64k", ">= 1.0"},
      {"fesk http", "nginx (1 worker)", "/64k", ">= 0.8"},
      {"fesk net 64k", "python asyncio 64k", "/", ">= 1.0"},
  };
  for (const Ratio& r : ratios) {
    const double theirs = rate(r.theirs, r.path);
    if (theirs == 0) continue;
    printf("  %-15s / %-22s %-5s %6.2f  %s\n", r.ours, r.theirs, r.path, rate(r.ours, r.path) / theirs,
           r.goal);
  }
  for (const Server& server : servers) Stop(server.pid);
  fesk_bench::RunProcess({"/bin/sh", "-c", "cd '" + dir.path() +
                                               "' && rm -rf www body proxy fastcgi uwsgi scgi "
                                               "nginx.pid nginx-error.log"});

  // The chunked upload, by turns.
  std::vector<double> small;
  std::vector<double> large;
  for (int round = 0; round < rounds; ++round) {
    for (auto [size, times] : {std::pair{65536, &small}, std::pair{1 << 20, &large}}) {
      const std::string output =
          fesk_bench::RunProcess({FESK_EXECUTABLE, upload_script, std::to_string(size)});
      times->push_back(fesk_bench::FeskFigure(output, "ms", 0));
    }
  }
  printf("chunked upload of 256 MiB, fesk to fesk: 64 KiB chunks %.0f ms, 1 MiB chunks %.0f ms, "
         "ratio %.2f (goal >= 1.0)\n",
         fesk_bench::Median(small), fesk_bench::Median(large),
         fesk_bench::Median(small) / fesk_bench::Median(large));
  return 0;
}
