// Add-on calls, in one run: 10 million calls of twice(n), a function that
// reads one number and returns one, made through the C add-on interface,
// as a native callback of the engine layer (what a built-in binding's
// native is), and as a plain script function in fesk and in the engine's
// own shell (js102 -f), with the add-on's ratio to each.
//
// Each figure is the CPU time (user and system) of a process making N calls
// minus that of the same script making none, over N: the start-up drops
// out. Runs alternate; medians of several rounds.
//
// Usage: bench_addon_calls [calls [rounds]]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

using fesk_bench::Median;

// A script that makes `n` calls of the function `source` gives.
std::string Script(const std::string& source, long n) {
  return "const twice = " + source + ";\n"
         "const N = " + std::to_string(n) + ";\n"
         "let sum = 0;\n"
         "for (let i = 0; i < N; i++) sum += twice(i);\n"
         "if (sum !== N * (N - 1)) throw new Error('wrong sum ' + sum);\n";
}

}  // namespace

int main(int argc, char** argv) {
  long n = argc > 1 ? atol(argv[1]) : 10000000;
  int rounds = argc > 2 ? atoi(argv[2]) : 5;
  const std::string plain = "function twice(n) { return n * 2; }";
  struct Way {
    const char* name;
    std::vector<std::string> runtime;
    std::string source;
  };
  std::vector<Way> ways = {
      {"add-on", {FESK_EXECUTABLE},
       "require('" FESK_BENCH_ADDON_DIR "/twice.addon').twice"},
      {"binding native", {FESK_EXECUTABLE},
       "require('" FESK_BENCH_ADDON_DIR "/twice_native.addon').twice"},
      {"fesk script", {FESK_EXECUTABLE}, plain},
      {"js102 script", {"js102", "-f"}, plain},
  };

  char dir_template[] = "/tmp/fesk-bench-addon-XXXXXX";
  if (mkdtemp(dir_template) == nullptr) return 1;
  std::string dir = dir_template;
  std::vector<std::vector<double>> per_call(ways.size());
  for (int r = 0; r < rounds; ++r) {
    for (size_t k = 0; k < ways.size(); ++k) {
      std::string full = dir + "/full.js", empty = dir + "/empty.js";
      std::ofstream(full) << Script(ways[k].source, n);
      std::ofstream(empty) << Script(ways[k].source, 0);
      std::vector<std::string> with = ways[k].runtime, without = ways[k].runtime;
      with.push_back(full);
      without.push_back(empty);
      double a = fesk_bench::RunCpuMillis(with), b = fesk_bench::RunCpuMillis(without);
      unlink(full.c_str());
      unlink(empty.c_str());
      if (a < 0 || b < 0) {
        fprintf(stderr, "%s failed\n", ways[k].name);
        return 1;
      }
      per_call[k].push_back((a - b) * 1e6 / n);
    }
  }
  rmdir(dir.c_str());
  printf("add-on calls, %ld calls of twice(n), CPU time per call (median of %d)\n", n, rounds);
  double addon = Median(per_call[0]);
  for (size_t k = 0; k < ways.size(); ++k) {
    double figure = Median(per_call[k]);
    printf("  %-15s %7.1f ns", ways[k].name, figure);
    if (k > 0) printf("   (add-on %.2fx)", addon / figure);
    printf("\n");
  }
  return 0;
}
