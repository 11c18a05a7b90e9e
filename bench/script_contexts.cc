// Sandbox contexts: making 1,000 contexts and running a small script in
// each, fesk's vm module against the engine shell's newGlobal() and
// evaluate() (js102), in one run.
//
// Each program times its own loop (start-up is not counted) and prints
// "contexts <ms>"; the two run by turns and the figures are medians. The
// ratio is js102/fesk, so above 1 favours fesk.
//
// Usage: bench_script_contexts [runs] [js102 path]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_support.h"

namespace {

constexpr char kFeskScript[] = R"JS('use strict';
const vm = require('vm');
const start = process.hrtime.bigint();
let sum = 0;
for (let i = 0; i < 1000; i++) {
  const context = vm.createContext({ i });
  sum += vm.runInContext('var x = i * 2; x + 1', context);
}
const ms = Number(process.hrtime.bigint() - start) / 1e6;
if (sum !== 1000 * 999 + 1000) throw new Error('wrong sum ' + sum);
console.log(`contexts ${ms}`);
)JS";

constexpr char kShellScript[] = R"JS('use strict';
const start = dateNow();
let sum = 0;
for (let i = 0; i < 1000; i++) {
  const global = newGlobal();
  global.i = i;
  sum += evaluate('var x = i * 2; x + 1', { global });
}
const ms = dateNow() - start;
if (sum !== 1000 * 999 + 1000) throw new Error('wrong sum ' + sum);
print(`contexts ${ms}`);
)JS";

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? atoi(argv[1]) : 5;
  if (runs < 1) runs = 1;
  std::string js102 = argc > 2 ? argv[2] : "/usr/bin/js102";
  fesk_bench::TempDir dir("contexts");
  std::string fesk_script = dir.Write("fesk.js", kFeskScript);
  std::string shell_script = dir.Write("shell.js", kShellScript);
  auto figure = [](const std::string& program, const std::string& script) {
    std::string out = fesk_bench::RunProcess({program, script});
    return fesk_bench::FeskFigure(out, "contexts", -1);
  };
  fesk_bench::Medians m = fesk_bench::Alternate(
      runs, [&] { return figure(js102, shell_script); },
      [&] { return figure(FESK_EXECUTABLE, fesk_script); });
  printf("1,000 contexts, a small script in each: medians of %d alternating runs\n", runs);
  printf("%-10s %10s %10s %8s\n", "", "fesk", "js102", "ratio");
  printf("%-10s %10.1f %10.1f %7.2fx\n", "ms", m.fesk, m.reference, m.reference / m.fesk);
  return 0;
}
