// Ten million histogram records: a fesk script calling record() on a
// createHistogram() histogram against the same loop in C over
// libs/histogram (fhist_record). Both record the values 1 to 1000 in turn
// into a histogram of 1 to 2^53 - 1 with 3 significant figures; the script
// times its loop alone (start-up excluded). Median of the rounds, as
// nanoseconds per call, and fesk's time over the C loop's.
//
// Usage: bench_histogram_record [rounds]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_support.h"
#include "fhist.h"

namespace {

using fesk_bench::Clock;

constexpr int kCalls = 10 * 1000 * 1000;

const char kScript[] = R"JS(
const { createHistogram } = require('perf_hooks');
const h = createHistogram({ lowest: 1, highest: Number.MAX_SAFE_INTEGER, figures: 3 });
const start = process.hrtime.bigint();
for (let i = 0; i < 10000000; i++) h.record(i % 1000 + 1);
const ms = Number(process.hrtime.bigint() - start) / 1e6;
if (h.count !== 10000000) throw new Error('lost records');
console.log(`ms ${ms}`);
)JS";

double RunC() {
  fhist* h = fhist_init(1, (int64_t{1} << 53) - 1, 3);
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < kCalls; ++i) fhist_record(h, i % 1000 + 1);
  const double ms = fesk_bench::Millis(Clock::now() - start);
  if (h->total_count != kCalls) abort();
  fhist_close(h);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? atoi(argv[1]) : 5;
  fesk_bench::TempDir dir("histogram");
  const std::string script = dir.Write("record.js", kScript);
  fesk_bench::Medians medians = fesk_bench::Alternate(
      rounds, RunC, [&] {
        return fesk_bench::FeskFigure(fesk_bench::RunProcess({FESK_EXECUTABLE, script}), "ms", -1);
      });
  printf("record x %d: C %.1f ns/call, fesk %.1f ns/call, fesk / C %.1f\n", kCalls,
         medians.reference * 1e6 / kCalls, medians.fesk * 1e6 / kCalls,
         medians.fesk / medians.reference);
  return 0;
}
