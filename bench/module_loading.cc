// Loading a generated graph of ES modules, fesk against the engine's own
// shell js102 (`js102 -m`), in one run.
//
// The graph is 2,000 small modules in a temporary folder: module i imports
// modules 2i+1 and 2i+2 (a binary tree eleven levels deep) by relative
// specifiers, and every module exports a function and a constant that its
// importer uses, so each module is read, compiled, linked and run. The main
// module prints the sum. Each program also runs a one-line module, and the
// figure without start-up is the difference. Both run by turns; figures are
// medians of wall time in milliseconds, and the ratio is fesk/js102 (below
// 1 favours fesk).
//
// Usage: bench_module_loading [runs] [modules] [js102 path]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_support.h"

namespace {

using fesk_bench::Alternate;
using fesk_bench::Medians;
using fesk_bench::RunProcess;
using fesk_bench::TempDir;

std::string ModuleText(int index, int count) {
  std::string text;
  std::string sum = std::to_string(index);
  for (int child : {2 * index + 1, 2 * index + 2}) {
    if (child >= count) continue;
    std::string name = "m" + std::to_string(child);
    text += "import { total as " + name + ", value as v" + name + " } from './" + name +
            ".mjs';\n";
    sum += " + " + name + "() + v" + name + " * 0";
  }
  text += "export const value = " + std::to_string(index) + ";\n";
  text += "export function total() { return " + sum + "; }\n";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? atoi(argv[1]) : 7;
  const int count = argc > 2 ? atoi(argv[2]) : 2000;
  const std::string js102 = argc > 3 ? argv[3] : "/usr/bin/js102";

  TempDir dir("module-loading");
  for (int i = 0; i < count; ++i) {
    dir.Write(("m" + std::to_string(i) + ".mjs").c_str(), ModuleText(i, count));
  }
  const std::string print =
      "const out = typeof console === 'object' ? (s) => console.log(s) : print;\n";
  const std::string main_path =
      dir.Write("main.mjs", print + "import { total } from './m0.mjs';\nout(total());\n");
  const std::string empty_path = dir.Write("empty.mjs", print + "out(0);\n");

  // Both must agree on the answer before anything is timed.
  const long long expected = static_cast<long long>(count) * (count - 1) / 2;
  for (const std::string& program : {std::string(FESK_EXECUTABLE), js102}) {
    std::vector<std::string> args = {program};
    if (program == js102) args.push_back("-m");
    args.push_back(main_path);
    const std::string out = RunProcess(args);
    if (atoll(out.c_str()) != expected) {
      fprintf(stderr, "%s printed %s, expected %lld\n", program.c_str(), out.c_str(), expected);
      return 1;
    }
  }

  auto timed = [&](const std::vector<std::string>& args) {
    double ms = 0;
    RunProcess(args, &ms);
    return ms;
  };
  const Medians graph = Alternate(
      runs, [&] { return timed({js102, "-m", main_path}); },
      [&] { return timed({FESK_EXECUTABLE, main_path}); });
  const Medians empty = Alternate(
      runs, [&] { return timed({js102, "-m", empty_path}); },
      [&] { return timed({FESK_EXECUTABLE, empty_path}); });

  printf("%d modules, median of %d runs (ms)\n", count, runs);
  printf("%-24s %10s %10s %8s\n", "", "fesk", "js102", "ratio");
  printf("%-24s %10.1f %10.1f %8.2f\n", "whole run", graph.fesk, graph.reference,
         graph.fesk / graph.reference);
  printf("%-24s %10.1f %10.1f %8.2f\n", "one-line module", empty.fesk, empty.reference,
         empty.fesk / empty.reference);
  const double fesk_load = graph.fesk - empty.fesk;
  const double shell_load = graph.reference - empty.reference;
  printf("%-24s %10.1f %10.1f %8.2f\n", "loading the graph", fesk_load, shell_load,
         fesk_load / shell_load);
  return 0;
}
