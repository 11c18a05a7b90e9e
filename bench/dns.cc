// DNS queries over the loopback, in one run: 100,000 A queries, each for a
// name of its own, kept 256 in flight, answered by a responder on
// 127.0.0.1 that this benchmark runs itself on a thread (it echoes the
// question with one A record, so it costs next to nothing next to either
// side). The reference is a plain C program calling c-ares directly; fesk
// goes through its DNS module, a Resolver whose servers are that
// responder. Each side measures from its first query to its last answer,
// so start-up is not counted. Medians of three rounds; the ratio is the C
// time over fesk's (1.0 means as fast).
//
// Easy to get wrong: c-ares reads the system resolver configuration at
// initialisation; every channel here is pointed at the responder before
// its first query, so no query leaves the loopback.
//
// Usage: bench_dns [rounds]
#include <ares.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"

namespace {

using fesk_bench::Clock;
using fesk_bench::Millis;

constexpr int kQueries = 100000;
constexpr int kInFlight = 256;

// ---- The responder ---------------------------------------------------------

// Answers every query with its own header and question and one A record
// (127.0.0.1, TTL 300) whose name points back at the question.
class Responder {
 public:
  Responder() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    int size = 8 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      perror("responder");
      exit(1);
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~Responder() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }

 private:
  void Serve() {
    unsigned char packet[600];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      sockaddr_storage peer;
      socklen_t peer_length = sizeof(peer);
      ssize_t n = recvfrom(fd_, packet, 512, 0, reinterpret_cast<sockaddr*>(&peer), &peer_length);
      if (n < 12) continue;
      // The question ends after its name and four bytes of type and class.
      size_t at = 12;
      while (at < static_cast<size_t>(n) && packet[at] != 0) at += packet[at] + 1;
      at += 5;
      if (at > static_cast<size_t>(n)) continue;
      packet[2] = 0x81;  // a response, recursion desired
      packet[3] = 0x80;  // recursion available, no error
      packet[6] = 0;
      packet[7] = 1;  // one answer
      packet[8] = packet[9] = packet[10] = packet[11] = 0;
      const unsigned char record[] = {0xc0, 0x0c, 0, 1, 0, 1, 0, 0, 1, 44, 0, 4, 127, 0, 0, 1};
      memcpy(packet + at, record, sizeof(record));
      sendto(fd_, packet, at + sizeof(record), 0, reinterpret_cast<sockaddr*>(&peer),
             peer_length);
    }
  }

  int fd_;
  int port_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// ---- The C reference -------------------------------------------------------

struct CState {
  ares_channel channel;
  int sent = 0;
  int answered = 0;
  int failed = 0;
};

void SendNext(CState* state);

void OnAnswer(void* arg, int status, int, unsigned char* answer, int length) {
  auto* state = static_cast<CState*>(arg);
  ++state->answered;
  hostent* host = nullptr;
  ares_addrttl ttls[4];
  int count = 4;
  if (status != ARES_SUCCESS ||
      ares_parse_a_reply(answer, length, &host, ttls, &count) != ARES_SUCCESS) {
    ++state->failed;
  } else {
    ares_free_hostent(host);
  }
  SendNext(state);
}

void SendNext(CState* state) {
  if (state->sent == kQueries) return;
  char name[64];
  snprintf(name, sizeof(name), "h%d.bench.test", state->sent++);
  ares_query(state->channel, name, 1 /* IN */, 1 /* A */, OnAnswer, state);
}

double RunC(int port) {
  CState state;
  ares_options options{};
  options.flags = ARES_FLAG_NOCHECKRESP;
  if (ares_init_options(&state.channel, &options, ARES_OPT_FLAGS) != ARES_SUCCESS) {
    fprintf(stderr, "ares_init_options failed\n");
    exit(1);
  }
  const std::string servers = "127.0.0.1:" + std::to_string(port);
  if (ares_set_servers_ports_csv(state.channel, servers.c_str()) != ARES_SUCCESS) {
    fprintf(stderr, "ares_set_servers_ports_csv failed\n");
    exit(1);
  }
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < kInFlight; ++i) SendNext(&state);
  while (state.answered < kQueries) {
    fd_set reads, writes;
    FD_ZERO(&reads);
    FD_ZERO(&writes);
    int nfds = ares_fds(state.channel, &reads, &writes);
    if (nfds == 0) break;
    timeval wait;
    timeval* tv = ares_timeout(state.channel, nullptr, &wait);
    select(nfds, &reads, &writes, nullptr, tv);
    ares_process(state.channel, &reads, &writes);
  }
  const double ms = Millis(Clock::now() - start);
  ares_destroy(state.channel);
  if (state.answered != kQueries || state.failed != 0) {
    fprintf(stderr, "the C reference answered %d of %d, %d failed\n", state.answered, kQueries,
            state.failed);
    exit(1);
  }
  return ms;
}

// ---- fesk ------------------------------------------------------------------

constexpr char kScript[] = R"JS('use strict';
const { Resolver } = require('dns');
const [port] = process.argv.slice(2);
const QUERIES = 100000, IN_FLIGHT = 256;
const resolver = new Resolver();
resolver.setServers([`127.0.0.1:${port}`]);
let sent = 0, answered = 0;
const started = Date.now();
function next() {
  if (sent === QUERIES) return;
  resolver.resolve4(`h${sent++}.bench.test`, (error, addresses) => {
    if (error || addresses[0] !== '127.0.0.1') {
      console.error(error || addresses);
      process.exit(1);
    }
    if (++answered === QUERIES) console.log(`${Date.now() - started}`);
    next();
  });
}
for (let i = 0; i < IN_FLIGHT; i++) next();
)JS";

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
  fesk_bench::TempDir dir("dns");
  const std::string script = dir.Write("dns.js", kScript);
  ares_library_init(ARES_LIB_INIT_ALL);
  Responder responder;
  const std::string port = std::to_string(responder.port());
  const fesk_bench::Medians ms = fesk_bench::Alternate(
      rounds, [&] { return RunC(responder.port()); },
      [&] { return atof(fesk_bench::RunProcess({FESK_EXECUTABLE, script, port}).c_str()); });
  const double ours = ms.fesk;
  const double reference = ms.reference;
  printf("%-26s %12s %12s %8s\n", "", "c-ares C ms", "fesk ms", "ratio");
  printf("%-26s %12.1f %12.1f %7.2fx   (%.0f vs %.0f queries/s)\n", "100k A queries, 256 open",
         reference, ours, reference / ours, kQueries / (reference / 1000),
         kQueries / (ours / 1000));
  ares_library_cleanup();
  return 0;
}
