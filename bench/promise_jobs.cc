// Promise jobs, in one run: the cost of one promise hop (a resolved promise
// and a reaction job that starts the next hop) and of one `await` in a loop,
// in fesk, in the engine's own shell (js102 -f) and, when it is installed,
// in gjs (a desktop host over the same engine), with fesk's ratio to each.
// Two more columns are fesk itself with an async hook enabled: "destroy"
// has only a destroy hook (promises are not watched: the cost of hooks that
// ask for no promise events), "promises" has empty init, before, after and
// promiseResolve hooks (every promise made and settled reaches script; a
// ratio of 0.10x means ten times slower than without).
//
// Each figure is the CPU time (user and system) of a process running N
// operations minus that of the same script with no operation, over N: the
// start-up drops out, and a loaded machine disturbs CPU time less than wall
// time. Runs of the runtimes alternate; medians of several rounds.
//
// Usage: bench_promise_jobs [operations [rounds]]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

using fesk_bench::Median;

// The script: `n` operations of `kind`, the same text for every runtime.
std::string Script(const std::string& kind, long n) {
  std::string count = std::to_string(n);
  if (kind == "hop") {
    return "const N = " + count + ";\n"
           "function hop(i) { if (i < N) Promise.resolve(i + 1).then(hop); }\n"
           "hop(0);\n";
  }
  return "const N = " + count + ";\n"
         "(async () => { for (let i = 0; i < N; i++) await i; })();\n";
}

bool Installed(const char* name) {
  std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
  return system(command.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  long n = argc > 1 ? atol(argv[1]) : 500000;
  int rounds = argc > 2 ? atoi(argv[2]) : 5;
  struct Runtime {
    const char* name;
    std::vector<std::string> prefix;
  };
  char dir_template[] = "/tmp/fesk-bench-promise-XXXXXX";
  if (mkdtemp(dir_template) == nullptr) return 1;
  std::string dir = dir_template;
  const std::string destroy_hook = dir + "/destroy_hook.js", promise_hooks = dir + "/hooks.js";
  std::ofstream(destroy_hook) << "require('async_hooks').createHook({ destroy() {} }).enable();\n";
  std::ofstream(promise_hooks) << "require('async_hooks').createHook({ init() {}, before() {}, "
                                  "after() {}, promiseResolve() {} }).enable();\n";

  std::vector<Runtime> runtimes = {{"fesk", {FESK_EXECUTABLE}}, {"js102", {"js102", "-f"}}};
  if (Installed("gjs")) runtimes.push_back({"gjs", {"gjs"}});
  runtimes.push_back({"destroy", {FESK_EXECUTABLE, "-r", destroy_hook}});
  runtimes.push_back({"promises", {FESK_EXECUTABLE, "-r", promise_hooks}});
  const char* kinds[] = {"hop", "await"};
  printf("promise jobs, %ld operations, CPU time per operation (median of %d)\n", n, rounds);
  for (const char* kind : kinds) {
    std::string full = dir + "/" + kind + ".js", empty = dir + "/" + kind + "0.js";
    std::ofstream(full) << Script(kind, n);
    std::ofstream(empty) << Script(kind, 0);
    std::vector<std::vector<double>> per_op(runtimes.size());
    for (int r = 0; r < rounds; ++r) {
      for (size_t k = 0; k < runtimes.size(); ++k) {
        std::vector<std::string> with = runtimes[k].prefix, without = runtimes[k].prefix;
        with.push_back(full);
        without.push_back(empty);
        double a = fesk_bench::RunCpuMillis(with), b = fesk_bench::RunCpuMillis(without);
        if (a < 0 || b < 0) {
          fprintf(stderr, "%s failed\n", runtimes[k].name);
          return 1;
        }
        per_op[k].push_back((a - b) * 1e6 / n);
      }
    }
    double fesk = Median(per_op[0]);
    printf("  %-6s fesk %7.1f ns", kind, fesk);
    for (size_t k = 1; k < runtimes.size(); ++k) {
      double other = Median(per_op[k]);
      printf("   %s %7.1f ns (fesk %.2fx)", runtimes[k].name, other, fesk / other);
    }
    printf("\n");
    unlink(full.c_str());
    unlink(empty.c_str());
  }
  unlink(destroy_hook.c_str());
  unlink(promise_hooks.c_str());
  rmdir(dir.c_str());
  return 0;
}
