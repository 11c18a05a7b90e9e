// HTTP/2 servers under load, in one run: h2load (nghttp2's, Debian's
// nghttp2-client) drives each server on the loopback in cleartext with a
// fixed number of requests, clients and streams per client, for a small
// answer ("hello world"):
//  - a fesk server of the http2 module answering every stream at once;
//  - nghttpd --no-tls serving the same bytes from a file.
// Medians of the rounds, the servers taken by turns; the ratio is fesk's
// rate over nghttpd's (the goal is at least 0.5).
//
// Usage: bench_h2 [rounds] [requests]

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

constexpr char kFeskServer[] = R"JS(
const http2 = require('http2');
const body = Buffer.from('hello world');
const server = http2.createServer();
server.on('stream', (stream) => {
  stream.respond({ ':status': 200, 'content-length': body.length });
  stream.end(body);
});
server.listen(0, '127.0.0.1', () => console.log(`${server.address().port}`));
)JS";

using fesk_bench::Accepting;
using fesk_bench::FreePort;
using fesk_bench::StartPrinting;
using fesk_bench::Stop;

std::string FindProgram(const char* name) {
  for (const char* dir : {"/usr/bin", "/usr/sbin", "/usr/local/bin"}) {
    std::string path = std::string(dir) + "/" + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

// One bounded h2load run: `requests` requests over 8 clients of 16 streams
// each; its requests per second. A run with failed requests stops the
// benchmark.
double RequestsPerSecond(const std::string& h2load, int port, int requests) {
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/index.html";
  const std::string output = fesk_bench::RunProcess(
      {h2load, "-n", std::to_string(requests), "-c", "8", "-m", "16", url});
  const size_t done = output.find("succeeded, ");
  const size_t failed = output.find(" failed,", done);
  if (done == std::string::npos || failed == std::string::npos ||
      atoi(output.c_str() + done + strlen("succeeded, ")) != 0) {
    fprintf(stderr, "h2load reported failed requests:\n%s", output.c_str());
    exit(1);
  }
  const size_t at = output.find(" req/s");
  const size_t from = output.rfind(", ", at);
  if (at == std::string::npos || from == std::string::npos) {
    fprintf(stderr, "h2load printed no rate:\n%s", output.c_str());
    exit(1);
  }
  return atof(output.c_str() + from + 2);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? atoi(argv[1]) : 3;
  const int requests = argc > 2 ? atoi(argv[2]) : 100000;
  const std::string h2load = FindProgram("h2load");
  const std::string nghttpd = FindProgram("nghttpd");
  if (h2load.empty() || nghttpd.empty()) {
    fprintf(stderr, "h2load and nghttpd are not installed (tools/setup installs them)\n");
    return 1;
  }
  fesk_bench::TempDir dir("h2");
  const std::string script = dir.Write("server.js", kFeskServer);
  const std::string www = dir.Write("index.html", "hello world");
  const std::string root = www.substr(0, www.rfind('/'));

  int fesk_port = 0;
  const pid_t fesk = StartPrinting({FESK_EXECUTABLE, script}, {}, &fesk_port);
  const int nghttpd_port = FreePort();
  const pid_t reference =
      StartPrinting({nghttpd, "--no-tls", "-a", "127.0.0.1", "-d", root,
                     std::to_string(nghttpd_port)},
                    {}, nullptr);
  if (fesk_port <= 0 || !Accepting(fesk_port) || !Accepting(nghttpd_port)) {
    fprintf(stderr, "a server did not start\n");
    Stop(fesk);
    Stop(reference);
    return 1;
  }

  std::vector<double> fesk_rates;
  std::vector<double> reference_rates;
  for (int round = 0; round < rounds; ++round) {
    reference_rates.push_back(RequestsPerSecond(h2load, nghttpd_port, requests));
    fesk_rates.push_back(RequestsPerSecond(h2load, fesk_port, requests));
  }
  Stop(fesk);
  Stop(reference);

  const double fesk_rate = fesk_bench::Median(fesk_rates);
  const double reference_rate = fesk_bench::Median(reference_rates);
  printf("h2load, %d requests, 8 clients x 16 streams, \"hello world\" (median of %d)\n",
         requests, rounds);
  printf("  nghttpd --no-tls  %10.0f req/s\n", reference_rate);
  printf("  fesk http2        %10.0f req/s\n", fesk_rate);
  printf("  ratio (fesk / nghttpd): %.2f (goal >= 0.50)\n", fesk_rate / reference_rate);
  return 0;
}
