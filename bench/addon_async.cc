// Add-on asynchronous work and thread-safe functions, in one run, each
// against a plain C++ program on libuv doing the same:
//  - 100,000 trivial works queued at once through the add-on interface,
//    against 100,000 uv_queue_work requests, the making of the requests
//    timed as the making of the add-on's works is (on this machine
//    first-touched memory costs more than the rest of a trivial work);
//  - one million thread-safe calls from four threads (non-blocking, no
//    queue limit), against four threads handing items to a loop through a
//    mutex-guarded queue and uv_async_send, the loop taking one item per
//    lock as the thread-safe function does.
// Figures are wall-clock milliseconds of the work itself, timed inside the
// add-on (uv_hrtime) and inside the plain program, so start-up drops out;
// runs alternate and medians of several rounds are printed with the ratio.
//
// Usage: bench_addon_async [works [calls [rounds]]]
#include <uv.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"

namespace {

using fesk_bench::Median;

double PlainWorks(long n) {
  uv_loop_t loop;
  uv_loop_init(&loop);
  uint64_t start = uv_hrtime();
  std::vector<uv_work_t> requests(n);
  long remaining = n;
  loop.data = &remaining;
  for (uv_work_t& request : requests) {
    uv_queue_work(
        &loop, &request, [](uv_work_t*) {},
        [](uv_work_t* request, int) { --*static_cast<long*>(request->loop->data); });
  }
  uv_run(&loop, UV_RUN_DEFAULT);
  double ms = (uv_hrtime() - start) / 1e6;
  if (remaining != 0) abort();
  uv_loop_close(&loop);
  return ms;
}

struct Handoff {
  std::mutex mutex;
  std::deque<void*> queue;
  uv_async_t async;
  long expected;
  long delivered = 0;
};

double PlainThreadSafe(int threads, long per_thread) {
  uv_loop_t loop;
  uv_loop_init(&loop);
  Handoff handoff;
  handoff.expected = threads * per_thread;
  handoff.async.data = &handoff;
  uv_async_init(&loop, &handoff.async, [](uv_async_t* async) {
    auto* h = static_cast<Handoff*>(async->data);
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(h->mutex);
        if (h->queue.empty()) break;
        h->queue.pop_front();
      }
      ++h->delivered;
    }
    if (h->delivered == h->expected) uv_close(reinterpret_cast<uv_handle_t*>(async), nullptr);
  });
  uint64_t start = uv_hrtime();
  std::vector<std::thread> producers;
  for (int t = 0; t < threads; ++t) {
    producers.emplace_back([&handoff, per_thread] {
      for (long i = 0; i < per_thread; ++i) {
        {
          std::lock_guard<std::mutex> lock(handoff.mutex);
          handoff.queue.push_back(nullptr);
        }
        uv_async_send(&handoff.async);
      }
    });
  }
  uv_run(&loop, UV_RUN_DEFAULT);
  double ms = (uv_hrtime() - start) / 1e6;
  for (std::thread& producer : producers) producer.join();
  uv_loop_close(&loop);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  long works = argc > 1 ? atol(argv[1]) : 100000;
  long calls = argc > 2 ? atol(argv[2]) : 1000000;
  int rounds = argc > 3 ? atoi(argv[3]) : 5;
  const int threads = 4;
  const std::string script =
      "const a = require('" FESK_BENCH_ADDON_DIR "/async_work.addon');\n"
      "a.works(" + std::to_string(works) + ", (ms) => {\n"
      "  console.log('works', ms);\n"
      "  a.threadSafe(" + std::to_string(threads) + ", " + std::to_string(calls / threads) +
      ", (ms) => console.log('threadsafe', ms));\n"
      "});\n";
  std::vector<double> fesk_works, fesk_calls, plain_works, plain_calls;
  for (int r = 0; r < rounds; ++r) {
    std::string out = fesk_bench::RunProcess({FESK_EXECUTABLE, "-e", script});
    fesk_works.push_back(fesk_bench::FeskFigure(out, "works", -1));
    fesk_calls.push_back(fesk_bench::FeskFigure(out, "threadsafe", -1));
    plain_works.push_back(PlainWorks(works));
    plain_calls.push_back(PlainThreadSafe(threads, calls / threads));
  }
  double fw = Median(fesk_works), pw = Median(plain_works);
  double fc = Median(fesk_calls), pc = Median(plain_calls);
  printf("%ld async works: add-on %.1f ms, uv_queue_work %.1f ms, ratio %.2f\n", works, fw, pw,
         fw / pw);
  printf("%ld thread-safe calls from %d threads: add-on %.1f ms, uv_async + queue %.1f ms, "
         "ratio %.2f\n",
         calls, threads, fc, pc, fc / pc);
  return 0;
}
