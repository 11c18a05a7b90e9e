// HTTP/1 servers under load, in one run: wrk (Debian's) drives a "hello
// world" server on the loopback for a few seconds with 32 keep-alive
// connections, first a plain C responder over libuv and the same parser
// library fesk uses (the reference, in a child process of its own), then a
// fesk program using the http module, and a fesk sockets program that
// answers every read without parsing (the floor the http module stands on).
// Medians of three rounds taken by turns; the ratio is fesk's rate over the
// reference's (1.0 means as fast).
//
// Usage: bench_http [rounds] [seconds]
#include <signal.h>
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

// ---- fesk ----------------------------------------------------------------------

constexpr char kFeskServer[] = R"JS(
const http = require('http');
const server = http.createServer((req, res) => res.end('hello world'));
server.listen(0, '127.0.0.1', () => console.log(`${server.address().port}`));
)JS";

// The floor under the http module: the same answer written by a sockets
// module program that parses nothing (one answer per read, which is what
// wrk's one request in flight per connection gives).
constexpr char kFeskSocketServer[] = R"JS(
const net = require('net');
const answer = 'HTTP/1.1 200 OK\r\nContent-Length: 11\r\nConnection: keep-alive\r\n\r\nhello world';
const server = net.createServer((socket) => {
  socket.on('data', () => socket.write(answer));
  socket.on('error', () => {});
});
server.listen(0, '127.0.0.1', () => console.log(`${server.address().port}`));
)JS";

pid_t StartFesk(const std::string& script, int* port) {
  int fds[2];
  if (pipe(fds) != 0) abort();
  pid_t pid = fork();
  if (pid < 0) abort();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    execl(FESK_EXECUTABLE, FESK_EXECUTABLE, script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  char line[32] = {};
  size_t used = 0;
  while (used < sizeof(line) - 1 && memchr(line, '\n', used) == nullptr) {
    ssize_t n = read(fds[0], line + used, sizeof(line) - 1 - used);
    if (n <= 0) {
      fprintf(stderr, "the fesk server did not start\n");
      exit(1);
    }
    used += static_cast<size_t>(n);
  }
  close(fds[0]);
  *port = atoi(line);
  return pid;
}

void Stop(pid_t pid) {
  kill(pid, SIGTERM);
  int status;
  waitpid(pid, &status, 0);
}

// ---- Load ------------------------------------------------------------------------

std::string FindWrk() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin"}) {
    std::string path = std::string(dir) + "/wrk";
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

double RequestsPerSecond(const std::string& wrk, int port, int seconds) {
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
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
  const std::string wrk = FindWrk();
  if (wrk.empty()) {
    fprintf(stderr, "wrk is not installed (tools/setup installs it)\n");
    return 1;
  }
  fesk_bench::TempDir dir("http");
  const std::string script = dir.Write("server.js", kFeskServer);
  const std::string socket_script = dir.Write("socket_server.js", kFeskSocketServer);

  int reference_port = 0;
  int fesk_port = 0;
  int socket_port = 0;
  const pid_t reference = StartReference(&reference_port);
  const pid_t fesk = StartFesk(script, &fesk_port);
  const pid_t socket_server = StartFesk(socket_script, &socket_port);
  std::vector<double> sockets;
  const fesk_bench::Medians rates = fesk_bench::Alternate(
      rounds, [&] { return RequestsPerSecond(wrk, reference_port, seconds); },
      [&] {
        sockets.push_back(RequestsPerSecond(wrk, socket_port, seconds));
        return RequestsPerSecond(wrk, fesk_port, seconds);
      });
  Stop(socket_server);
  Stop(fesk);
  Stop(reference);
  const double socket_rate = fesk_bench::Median(sockets);

  printf("hello world, 32 keep-alive connections, %d s per run, medians of %d\n", seconds,
         rounds);
  printf("  C over libuv and libs/http1  %10.0f requests/s\n", rates.reference);
  printf("  fesk http module             %10.0f requests/s\n", rates.fesk);
  printf("  fesk net, no parsing         %10.0f requests/s\n", socket_rate);
  printf("  ratio (fesk http / C)        %10.2f\n", rates.fesk / rates.reference);
  printf("  ratio (fesk http / fesk net) %10.2f\n", rates.fesk / socket_rate);
  return 0;
}
