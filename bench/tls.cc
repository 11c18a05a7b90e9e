// TLS over the loopback, in one run: 1 GiB from a client to a server over
// one connection, and 500 full handshakes one after another (a new TCP
// connection each, the client verifying the server's chain and host name);
// by a plain C program on OpenSSL and libuv (the reference, both ends in
// one event loop, each SSL object over memory BIOs) and by fesk's tls
// module (both ends in one process too). Both sides use the same RSA 2048
// key and certificate, TLS 1.3 and TLS_AES_128_GCM_SHA256, so the figures
// compare the cost of moving bytes through the TLS layer, not the
// cryptography. The client writes 64 KiB chunks, keeping at most 1 MiB
// queued. Medians of three rounds; the ratio is the C time over fesk's
// (1.0 means as fast).
//
// A last row measures a server alone, as `openssl s_server` is the
// reference for it: a C client makes 500 full handshakes one after another
// (TLS 1.3, RSA 2048, each connection closed by the client once it is up)
// to `openssl s_server` and to a fesk tls server that ends each connection,
// and the row gives each server's CPU time per handshake, read from /proc
// around the client's loop; the ratio is fesk's CPU over openssl's (the
// goal is at most 1.2). A second row does the same after 2,000 handshakes
// that are not counted, once the script compiler has done its work.
//
// Then a server sending a file: a C client asks for a 1 GiB file (sparse,
// so the disk plays no part) with one request line and reads until the
// server closes, against `openssl s_server -WWW` and against a fesk tls
// server that sends the file from createReadStream, once with pipeline()
// and once with .pipe(); each row gives the server's CPU for the whole
// file, and the ratio fesk's over openssl's (the goal is at most 1.5).
//
// Usage: bench_tls [rounds [server]]; "server" runs the server rows only.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <uv.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "uv_support.h"

namespace {

using fesk_bench::CheckUv;
using fesk_bench::Clock;
using fesk_bench::Millis;

constexpr uint64_t kTotal = uint64_t{1} << 30;
constexpr size_t kChunk = 64 * 1024;
constexpr size_t kMaxQueued = 1 << 20;
constexpr int kHandshakes = 500;
constexpr char kSuite[] = "TLS_AES_128_GCM_SHA256";

const std::string kFixtures = FESK_FIXTURES_DIR;

void CheckSsl(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "%s failed\n", what);
    ERR_print_errors_fp(stderr);
    exit(1);
  }
}

// ---- The C reference ---------------------------------------------------------

struct Bench;

// One end of a connection: a TCP handle and an SSL object whose network
// side is a pair of memory BIOs.
struct End {
  Bench* bench = nullptr;
  uv_tcp_t tcp;
  SSL* ssl = nullptr;
  BIO* in = nullptr;
  BIO* out = nullptr;
  bool server = false;
  bool secure = false;
};

struct Bench {
  uv_loop_t* loop = uv_default_loop();
  SSL_CTX* server_ctx = nullptr;
  SSL_CTX* client_ctx = nullptr;
  uv_tcp_t listener;
  sockaddr_in address;
  bool bulk = false;
  End* client = nullptr;
  End* accepted = nullptr;
  std::vector<char> chunk = std::vector<char>(kChunk, 'x');
  char read_area[65536];
  char clear[65536];
  uint64_t sent = 0;
  uint64_t received = 0;
  int handshakes = 0;
  int closing = 0;
  Clock::time_point start;
  double ms = 0;
};

void Connect(Bench* bench);
void Pump(End* end);

void Alloc(uv_handle_t* handle, size_t, uv_buf_t* buf) {
  Bench* bench = static_cast<End*>(handle->data)->bench;
  *buf = uv_buf_init(bench->read_area, sizeof(bench->read_area));
}

// Sends what OpenSSL wrote to the output BIO.
void Flush(End* end) {
  char* data = nullptr;
  const long pending = BIO_get_mem_data(end->out, &data);
  if (pending <= 0) return;
  auto* copy = new char[pending];
  memcpy(copy, data, static_cast<size_t>(pending));
  (void)BIO_reset(end->out);
  uv_buf_t buf = uv_buf_init(copy, static_cast<unsigned>(pending));
  auto* req = new uv_write_t;
  req->data = copy;
  CheckUv(uv_write(req, reinterpret_cast<uv_stream_t*>(&end->tcp), &buf, 1,
                   [](uv_write_t* r, int status) {
                     delete[] static_cast<char*>(r->data);
                     auto* end = static_cast<End*>(r->handle->data);
                     delete r;
                     if (status == UV_ECANCELED) return;
                     CheckUv(status, "write");
                     // The client keeps its queue filled.
                     if (end->bench->bulk && !end->server && end->secure) Pump(end);
                   }),
          "write");
}

void Pump(End* end) {
  Bench* bench = end->bench;
  uv_stream_t* stream = reinterpret_cast<uv_stream_t*>(&end->tcp);
  while (bench->sent < kTotal && uv_stream_get_write_queue_size(stream) < kMaxQueued) {
    CheckSsl(SSL_write(end->ssl, bench->chunk.data(), kChunk) == static_cast<int>(kChunk),
             "SSL_write");
    bench->sent += kChunk;
    Flush(end);
  }
}

void CloseEnd(End* end) {
  Bench* bench = end->bench;
  bench->closing++;
  uv_close(reinterpret_cast<uv_handle_t*>(&end->tcp), [](uv_handle_t* handle) {
    auto* end = static_cast<End*>(handle->data);
    Bench* bench = end->bench;
    SSL_free(end->ssl);
    delete end;
    if (--bench->closing == 0 && !bench->bulk) {
      if (bench->handshakes < kHandshakes) {
        Connect(bench);
      } else {
        bench->ms = Millis(Clock::now() - bench->start);
        uv_close(reinterpret_cast<uv_handle_t*>(&bench->listener), nullptr);
      }
    }
  });
}

void Finish(Bench* bench) {
  bench->ms = Millis(Clock::now() - bench->start);
  CloseEnd(bench->client);
  CloseEnd(bench->accepted);
  uv_close(reinterpret_cast<uv_handle_t*>(&bench->listener), nullptr);
}

void Drive(End* end) {
  Bench* bench = end->bench;
  if (!end->secure) {
    const int result = SSL_do_handshake(end->ssl);
    Flush(end);
    if (result != 1) {
      const int err = SSL_get_error(end->ssl, result);
      CheckSsl(err == SSL_ERROR_WANT_READ, "handshake");
      return;
    }
    end->secure = true;
    if (!end->server) {
      CheckSsl(SSL_get_verify_result(end->ssl) == X509_V_OK, "verification");
      if (bench->bulk) {
        bench->start = Clock::now();
        Pump(end);
      }
      return;
    }
    if (!bench->bulk) {
      // The server has the client's Finished: one handshake done.
      bench->handshakes++;
      CloseEnd(bench->client);
      CloseEnd(bench->accepted);
      return;
    }
  }
  int n;
  while ((n = SSL_read(end->ssl, bench->clear, sizeof(bench->clear))) > 0) {
    if (end->server) {
      bench->received += static_cast<uint64_t>(n);
      if (bench->received == kTotal) {
        Finish(bench);
        return;
      }
    }
  }
  Flush(end);
}

void OnRead(uv_stream_t* stream, ssize_t nread, const uv_buf_t* buf) {
  auto* end = static_cast<End*>(stream->data);
  if (nread <= 0) return;
  BIO_write(end->in, buf->base, static_cast<int>(nread));
  Drive(end);
}

End* NewEnd(Bench* bench, bool server) {
  auto* end = new End;
  end->bench = bench;
  end->server = server;
  end->ssl = SSL_new(server ? bench->server_ctx : bench->client_ctx);
  end->in = BIO_new(BIO_s_mem());
  end->out = BIO_new(BIO_s_mem());
  BIO_set_mem_eof_return(end->in, -1);
  SSL_set_bio(end->ssl, end->in, end->out);
  if (server) {
    SSL_set_accept_state(end->ssl);
  } else {
    SSL_set_connect_state(end->ssl);
    SSL_set_tlsext_host_name(end->ssl, "localhost");
    SSL_set1_host(end->ssl, "localhost");
  }
  CheckUv(uv_tcp_init(bench->loop, &end->tcp), "tcp_init");
  end->tcp.data = end;
  return end;
}

void OnConnection(uv_stream_t* listener, int status) {
  CheckUv(status, "accept");
  Bench* bench = static_cast<Bench*>(listener->data);
  End* end = NewEnd(bench, true);
  bench->accepted = end;
  CheckUv(uv_accept(listener, reinterpret_cast<uv_stream_t*>(&end->tcp)), "accept");
  CheckUv(uv_read_start(reinterpret_cast<uv_stream_t*>(&end->tcp), Alloc, OnRead), "read_start");
}

void Connect(Bench* bench) {
  End* end = NewEnd(bench, false);
  bench->client = end;
  auto* req = new uv_connect_t;
  CheckUv(uv_tcp_connect(req, &end->tcp, reinterpret_cast<sockaddr*>(&bench->address),
                         [](uv_connect_t* r, int status) {
                           CheckUv(status, "connect");
                           auto* end = static_cast<End*>(r->handle->data);
                           delete r;
                           CheckUv(uv_read_start(reinterpret_cast<uv_stream_t*>(&end->tcp), Alloc,
                                                 OnRead),
                                   "read_start");
                           Drive(end);
                         }),
          "connect");
}

SSL_CTX* NewContext(bool server) {
  SSL_CTX* ctx = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
  CheckSsl(ctx != nullptr, "SSL_CTX_new");
  SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
  CheckSsl(SSL_CTX_set_ciphersuites(ctx, kSuite) == 1, "ciphersuites");
  if (server) {
    CheckSsl(SSL_CTX_use_certificate_chain_file(ctx, (kFixtures + "/tls/localhost.pem").c_str()) ==
                 1,
             "certificate");
    CheckSsl(SSL_CTX_use_PrivateKey_file(ctx, (kFixtures + "/tls/localhost.key").c_str(),
                                         SSL_FILETYPE_PEM) == 1,
             "key");
  } else {
    CheckSsl(SSL_CTX_load_verify_locations(ctx, (kFixtures + "/x509/ca.pem").c_str(), nullptr) ==
                 1,
             "CA");
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  }
  return ctx;
}

double RunC(bool bulk) {
  Bench bench;
  bench.bulk = bulk;
  bench.server_ctx = NewContext(true);
  bench.client_ctx = NewContext(false);
  uv_ip4_addr("127.0.0.1", 0, &bench.address);
  CheckUv(uv_tcp_init(bench.loop, &bench.listener), "tcp_init");
  bench.listener.data = &bench;
  CheckUv(uv_tcp_bind(&bench.listener, reinterpret_cast<const sockaddr*>(&bench.address), 0),
          "bind");
  CheckUv(uv_listen(reinterpret_cast<uv_stream_t*>(&bench.listener), 64, OnConnection), "listen");
  int length = sizeof(bench.address);
  uv_tcp_getsockname(&bench.listener, reinterpret_cast<sockaddr*>(&bench.address), &length);
  if (!bulk) bench.start = Clock::now();
  Connect(&bench);
  uv_run(bench.loop, UV_RUN_DEFAULT);
  SSL_CTX_free(bench.server_ctx);
  SSL_CTX_free(bench.client_ctx);
  if (bulk ? bench.received != kTotal : bench.handshakes != kHandshakes) {
    fprintf(stderr, "the C reference did not finish\n");
    exit(1);
  }
  return bench.ms;
}

// ---- A server alone: CPU per handshake ------------------------------------------

// The CPU ticks (user and system) `pid` has used.
long CpuTicks(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0;
  long stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = atol(field.c_str());
    if (i == 15) stime = atol(field.c_str());
  }
  return utime + stime;
}

// What the blocking C clients below share: a TLS 1.3 client context with
// the suite both sides use (no verification: the server is ours), and the
// address of a port on the loopback.
SSL_CTX* NewBlockingClientContext() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  CheckSsl(ctx != nullptr, "SSL_CTX_new");
  SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
  CheckSsl(SSL_CTX_set_ciphersuites(ctx, kSuite) == 1, "ciphersuites");
  return ctx;
}

sockaddr_in Loopback(int port) {
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// The server's CPU milliseconds per handshake over kHandshakes handshakes
// of a blocking C client, after `warmup` handshakes that are not counted.
double ServerCpuPerHandshake(pid_t server, int port, int warmup) {
  SSL_CTX* ctx = NewBlockingClientContext();
  sockaddr_in addr = Loopback(port);
  long before = 0;
  for (int i = -warmup; i < kHandshakes; ++i) {
    if (i == 0) before = CpuTicks(server);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    CheckSsl(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0, "connect");
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    CheckSsl(SSL_connect(ssl) == 1, "SSL_connect");
    SSL_shutdown(ssl);
    SSL_free(ssl);
    close(fd);
  }
  usleep(100000);  // the server's work on the last connection
  const long ticks = CpuTicks(server) - before;
  SSL_CTX_free(ctx);
  return ticks * 1000.0 / sysconf(_SC_CLK_TCK) / kHandshakes;
}

// The server's CPU milliseconds for sending the kTotal-byte file `name` to
// a blocking C client that asks for it as `openssl s_server -WWW` wants.
double ServerCpuPerFile(pid_t server, int port, const char* name) {
  SSL_CTX* ctx = NewBlockingClientContext();
  sockaddr_in addr = Loopback(port);
  const long before = CpuTicks(server);
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  CheckSsl(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0, "connect");
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  CheckSsl(SSL_connect(ssl) == 1, "SSL_connect");
  const std::string request = std::string("GET /") + name + " HTTP/1.0\r\n\r\n";
  CheckSsl(SSL_write(ssl, request.data(), static_cast<int>(request.size())) ==
               static_cast<int>(request.size()),
           "SSL_write");
  std::vector<char> area(kChunk);
  uint64_t received = 0;
  int n;
  while ((n = SSL_read(ssl, area.data(), static_cast<int>(area.size()))) > 0) received += n;
  SSL_free(ssl);
  close(fd);
  usleep(100000);  // the server's work on the end of the connection
  const long ticks = CpuTicks(server) - before;
  SSL_CTX_free(ctx);
  // Both servers put a short head before the file.
  if (received < kTotal) {
    fprintf(stderr, "only %llu bytes of the file arrived\n",
            static_cast<unsigned long long>(received));
    exit(1);
  }
  return ticks * 1000.0 / sysconf(_SC_CLK_TCK);
}

// ---- fesk ----------------------------------------------------------------------

constexpr char kScript[] = R"JS('use strict';
const fs = require('fs');
const path = require('path');
const tls = require('tls');
const { pipeline } = require('stream');
// A server's port comes last, after the file it sends if any.
const [mode, fixtures, ...more] = process.argv.slice(2);
const [port, file] = [more[more.length - 1], more[0]];
const read = (name) => fs.readFileSync(path.join(fixtures, name));
const TOTAL = 2 ** 30, CHUNK = 64 * 1024, HANDSHAKES = 500;
const common = { minVersion: 'TLSv1.3', ciphers: 'TLS_AES_128_GCM_SHA256' };
const chunk = Buffer.alloc(CHUNK, 'x');
let started;
function finish() {
  console.log(`${Date.now() - started}`);
  process.exit(0);
}
const server = tls.createServer({ ...common, key: read('tls/localhost.key'),
                                  cert: read('tls/localhost.pem') }, (socket) => {
  if (mode !== 'bulk') return;
  let received = 0;
  socket.on('data', (data) => {
    received += data.length;
    if (received === TOTAL) finish();
  });
});
if (mode === 'pipeline' || mode === 'pipe') {
  // The file for each request, after a head like s_server's.
  server.on('secureConnection', (socket) => {
    socket.on('error', () => {});
    let request = '';
    socket.setEncoding('latin1');
    socket.on('data', function ask(text) {
      request += text;
      if (!request.includes('\r\n\r\n')) return;
      socket.removeListener('data', ask);
      // The file follows once the head has gone, as a server that checks
      // its writes would do.
      socket.write('HTTP/1.0 200 ok\r\nContent-type: text/plain\r\n\r\n', () => {
        const source = fs.createReadStream(file);
        if (mode === 'pipeline') pipeline(source, socket, () => {});
        else source.pipe(socket);
      });
    });
  });
  server.listen(Number(port), '127.0.0.1');
  return;
}
if (mode === 'serve') {
  server.on('secureConnection', (socket) => {
    socket.on('error', () => {});
    socket.end();
  });
  server.on('tlsClientError', () => {});
  server.listen(Number(port), '127.0.0.1');
  return;
}
const clientOptions = { ...common, host: 'localhost', ca: read('x509/ca.pem') };
server.listen(0, '127.0.0.1', () => {
  clientOptions.port = server.address().port;
  if (mode === 'bulk') {
    const client = tls.connect(clientOptions, () => {
      started = Date.now();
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
    return;
  }
  // One handshake after another; each ends when the server has it and
  // closes the connection.
  let done = 0;
  started = Date.now();
  server.on('secureConnection', (socket) => {
    socket.destroy();
    if (++done === HANDSHAKES) finish();
  });
  const next = () => {
    const client = tls.connect(clientOptions);
    client.on('error', () => {});
    client.resume();
    client.on('close', () => { if (done < HANDSHAKES) next(); });
  };
  next();
});
)JS";

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
  const bool server_only = argc > 2 && strcmp(argv[2], "server") == 0;
  fesk_bench::TempDir dir("tls");
  const std::string script = dir.Write("tls.js", kScript);
  struct Case {
    const char* name;
    bool bulk;
  } cases[] = {{"1 GiB one way", true}, {"500 full handshakes", false}};
  if (!server_only) printf("%-22s %14s %12s %8s\n", "", "OpenSSL C ms", "fesk ms", "ratio");
  for (const Case& c : cases) {
    if (server_only) break;
    const fesk_bench::Medians ms = fesk_bench::Alternate(
        rounds, [&] { return RunC(c.bulk); },
        [&] {
          return atof(fesk_bench::RunProcess(
                          {FESK_EXECUTABLE, script, c.bulk ? "bulk" : "handshakes", kFixtures})
                          .c_str());
        });
    printf("%-22s %14.1f %12.1f %7.2fx", c.name, ms.reference, ms.fesk, ms.reference / ms.fesk);
    if (c.bulk) {
      printf("   (%.0f vs %.0f MiB/s)", 1024 / (ms.reference / 1000), 1024 / (ms.fesk / 1000));
    } else {
      printf("   (%.0f vs %.0f handshakes/s)", kHandshakes / (ms.reference / 1000),
             kHandshakes / (ms.fesk / 1000));
    }
    printf("\n");
  }

  const std::string key = kFixtures + "/tls/localhost.key";
  const std::string cert = kFixtures + "/tls/localhost.pem";
  // Each run starts the server, measures it with `measure` and stops it.
  const auto serve = [&](std::vector<std::string> args,
                         const std::function<double(pid_t, int)>& measure) {
    const int port = fesk_bench::FreePort();
    args.push_back(std::to_string(port));
    const pid_t pid = fesk_bench::StartPrinting(args, {}, nullptr);
    if (!fesk_bench::Accepting(port)) exit(1);
    const double ms = measure(pid, port);
    fesk_bench::Stop(pid);
    return ms;
  };
  printf("%-22s %14s %12s %8s\n", "server CPU", "s_server ms", "fesk ms", "fesk/C");
  // The first row counts a fresh server's first handshakes, which include
  // the script compiler's work on the code they run; the second a server
  // that has made 2,000 already.
  for (const int warmup : {0, 2000}) {
    const auto handshakes = [warmup](pid_t pid, int port) {
      return ServerCpuPerHandshake(pid, port, warmup);
    };
    const fesk_bench::Medians cpu = fesk_bench::Alternate(
        rounds,
        [&] {
          // Its complaints about the probes that wait for it to listen go
          // nowhere.
          return serve({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>/dev/null", "/usr/bin/openssl",
                        "s_server", "-quiet", "-key", key, "-cert", cert, "-tls1_3",
                        "-ciphersuites", kSuite, "-accept"},
                       handshakes);
        },
        [&] { return serve({FESK_EXECUTABLE, script, "serve", kFixtures}, handshakes); });
    printf("%-22s %14.3f %12.3f %7.2fx   (CPU per handshake; goal at most 1.2x)\n",
           warmup == 0 ? "500 handshakes" : "500 after 2,000", cpu.reference, cpu.fesk,
           cpu.fesk / cpu.reference);
  }

  // s_server -WWW serves files from its working directory.
  const std::string big = dir.Write("big", "", 0);
  if (truncate(big.c_str(), static_cast<off_t>(kTotal)) != 0) {
    perror("truncate");
    return 1;
  }
  const auto file = [](pid_t pid, int port) { return ServerCpuPerFile(pid, port, "big"); };
  for (const char* way : {"pipeline", "pipe"}) {
    const fesk_bench::Medians sending = fesk_bench::Alternate(
        rounds,
        [&] {
          return serve({"/bin/sh", "-c", "cd \"$0\" && exec \"$@\" 2>/dev/null", dir.path(),
                        "/usr/bin/openssl", "s_server", "-quiet", "-WWW", "-key", key, "-cert",
                        cert, "-tls1_3", "-ciphersuites", kSuite, "-accept"},
                       file);
        },
        [&] { return serve({FESK_EXECUTABLE, script, way, kFixtures, big}, file); });
    printf("%-22s %14.0f %12.0f %7.2fx   (CPU for the file; goal at most 1.5x)\n",
           (std::string("1 GiB file, ") + way).c_str(), sending.reference, sending.fesk,
           sending.fesk / sending.reference);
  }
  return 0;
}
