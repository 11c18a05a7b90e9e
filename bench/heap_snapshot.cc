// Heap snapshots of a heap that holds a million objects: the time
// writeHeapSnapshot takes, the file's size, and, as the yardstick, the time
// of a full collection of the same heap in the same process (the walk
// visits what the collector marks, and a snapshot starts with a collection
// of its own). The figures come from the script, one run per round;
// medians of the rounds.
//
// Usage: bench_heap_snapshot [objects [rounds]]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

std::string Script(long objects, const std::string& file) {
  return "const engine = require('engine');\n"
         "const kept = [];\n"
         "for (let i = 0; i < " + std::to_string(objects) + "; i++) kept.push({ i });\n"
         "let t = process.hrtime.bigint();\n"
         "gc();\n"
         "const gcMs = Number(process.hrtime.bigint() - t) / 1e6;\n"
         "t = process.hrtime.bigint();\n"
         "engine.writeHeapSnapshot('" + file + "');\n"
         "const snapshotMs = Number(process.hrtime.bigint() - t) / 1e6;\n"
         "const bytes = require('fs').statSync('" + file + "').size;\n"
         "console.log(`gc ${gcMs}\\nsnapshot ${snapshotMs}\\nbytes ${bytes}\\nkept ${kept.length}`);\n";
}

}  // namespace

int main(int argc, char** argv) {
  long objects = argc > 1 ? atol(argv[1]) : 1000000;
  int rounds = argc > 2 ? atoi(argv[2]) : 3;
  char dir_template[] = "/tmp/fesk-bench-heap-XXXXXX";
  if (mkdtemp(dir_template) == nullptr) return 1;
  const std::string dir = dir_template;
  const std::string script = dir + "/heap.js", file = dir + "/heap.heapsnapshot";
  std::ofstream(script) << Script(objects, file);

  std::vector<double> gc_ms, snapshot_ms, megabytes;
  for (int r = 0; r < rounds; ++r) {
    std::string out = fesk_bench::RunProcess({FESK_EXECUTABLE, "--expose-gc", script});
    double gc = fesk_bench::FeskFigure(out, "gc", -1);
    double snapshot = fesk_bench::FeskFigure(out, "snapshot", -1);
    double bytes = fesk_bench::FeskFigure(out, "bytes", -1);
    if (gc < 0 || snapshot < 0 || bytes < 0) {
      fprintf(stderr, "the script failed:\n%s\n", out.c_str());
      return 1;
    }
    gc_ms.push_back(gc);
    snapshot_ms.push_back(snapshot);
    megabytes.push_back(bytes / (1 << 20));
  }
  const double snapshot = fesk_bench::Median(snapshot_ms), gc = fesk_bench::Median(gc_ms);
  printf("heap snapshot of %ld objects (median of %d): %.0f ms, %.1f MiB; "
         "full collection %.0f ms (snapshot %.1fx)\n",
         objects, rounds, snapshot, fesk_bench::Median(megabytes), gc, snapshot / gc);
  unlink(file.c_str());
  unlink(script.c_str());
  rmdir(dir.c_str());
  return 0;
}
