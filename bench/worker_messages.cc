// Workers and their messages, in one run: the time from creating a worker
// to its first message, and message round trips a second between a thread
// and a worker (a small object; a 64 KiB buffer transferred each way), in
// fesk and in a plain C program that hands the same messages between two
// libuv loops (uv_async and a mutex-guarded queue; the small object is a
// malloc'd struct, the buffer moves as a pointer). Medians of several
// rounds, with fesk's ratio to the C program (1.00x: as fast; 0.10x: ten
// times slower).
//
// Usage: bench_worker_messages [round trips [rounds]]
#include <uv.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

using fesk_bench::Clock;
using fesk_bench::Median;
using fesk_bench::Millis;

constexpr size_t kBufferSize = 64 * 1024;

// ---- The C reference ---------------------------------------------------------

struct Message {
  int a;
  char text[8];
  void* buffer;  // moved, not copied
};

// One side: a loop, and a queue that the other side fills.
struct Side {
  uv_loop_t loop;
  uv_async_t async;
  uv_mutex_t mutex;
  std::deque<Message*> queue;
  Side* peer = nullptr;
  long remaining = 0;
  bool echo = false;
  bool with_buffer = false;
  Clock::time_point* first = nullptr;
};

void Send(Side* to, Message* message) {
  uv_mutex_lock(&to->mutex);
  to->queue.push_back(message);
  uv_mutex_unlock(&to->mutex);
  uv_async_send(&to->async);
}

Message* NewMessage(bool with_buffer) {
  auto* message = static_cast<Message*>(malloc(sizeof(Message)));
  message->a = 1;
  strcpy(message->text, "x");
  message->buffer = with_buffer ? malloc(kBufferSize) : nullptr;
  return message;
}

void OnAsync(uv_async_t* handle) {
  Side* side = static_cast<Side*>(handle->data);
  std::deque<Message*> taken;
  uv_mutex_lock(&side->mutex);
  taken.swap(side->queue);
  uv_mutex_unlock(&side->mutex);
  for (Message* message : taken) {
    if (side->first != nullptr) {
      *side->first = Clock::now();
      side->first = nullptr;
    }
    if (side->echo) {
      if (message->a < 0) {
        free(message->buffer);
        free(message);
        uv_close(reinterpret_cast<uv_handle_t*>(&side->async), nullptr);
        return;
      }
      Send(side->peer, message);  // the same message goes back, buffer and all
      continue;
    }
    if (--side->remaining > 0) {
      if (side->with_buffer && message->buffer == nullptr) message->buffer = malloc(kBufferSize);
      Send(side->peer, message);
    } else {
      message->a = -1;
      Send(side->peer, message);
      uv_close(reinterpret_cast<uv_handle_t*>(&side->async), nullptr);
    }
  }
}

void InitSide(Side* side) {
  uv_loop_init(&side->loop);
  uv_mutex_init(&side->mutex);
  uv_async_init(&side->loop, &side->async, OnAsync);
  side->async.data = side;
}

void RunEcho(void* arg) {
  Side* side = static_cast<Side*>(arg);
  InitSide(side);
  // The "first message": the echo side says it is up.
  Send(side->peer, NewMessage(false));
  uv_run(&side->loop, UV_RUN_DEFAULT);
  uv_loop_close(&side->loop);
}

// Milliseconds to the first message, and round trips a second.
void ReferenceRun(long trips, bool with_buffer, double* start_ms, double* per_second) {
  Side main_side;
  Side echo_side;
  InitSide(&main_side);
  main_side.peer = &echo_side;
  echo_side.peer = &main_side;
  echo_side.echo = true;
  // The first message is the echo side's greeting; the rest are trips.
  main_side.remaining = trips + 1;
  Clock::time_point first;
  main_side.first = &first;
  const Clock::time_point created = Clock::now();
  uv_thread_t thread;
  uv_thread_create(&thread, RunEcho, &echo_side);
  // Each trip starts when the previous one is back: the greeting starts
  // the first.
  main_side.with_buffer = with_buffer;
  uv_run(&main_side.loop, UV_RUN_DEFAULT);
  const Clock::time_point done = Clock::now();
  uv_thread_join(&thread);
  uv_loop_close(&main_side.loop);
  *start_ms = Millis(first - created);
  *per_second = trips / (Millis(done - first) / 1e3);
}

// ---- fesk -----------------------------------------------------------------------

const char kScript[] = R"(
const { Worker } = require('worker_threads');
const trips = Number(process.argv[2]);
const withBuffer = process.argv[3] === 'buffer';
const started = performance.now();
const worker = new Worker(`
  const { parentPort } = require('worker_threads');
  parentPort.on('message', (m) => {
    if (m === null) { parentPort.close(); return; }
    parentPort.postMessage(m, m.buffer ? [m.buffer] : []);
  });
  parentPort.postMessage('up');
`, { eval: true });
let left = trips;
let first;
worker.on('message', (m) => {
  if (first === undefined) {
    first = performance.now();
    console.log('start ' + (first - started));
  } else if (--left === 0) {
    console.log('trips ' + trips / ((performance.now() - first) / 1e3));
    worker.postMessage(null);
    return;
  }
  const message = m === 'up' ? { a: 1, text: 'x' } : m;
  if (withBuffer && m === 'up') message.buffer = new ArrayBuffer(65536);
  worker.postMessage(message, message.buffer ? [message.buffer] : []);
});
)";

}  // namespace

int main(int argc, char** argv) {
  const long trips = argc > 1 ? atol(argv[1]) : 20000;
  const int rounds = argc > 2 ? atoi(argv[2]) : 5;
  fesk_bench::TempDir dir("worker");
  const std::string script = dir.Write("worker.js", kScript);
  printf("workers: %ld round trips, median of %d rounds\n", trips, rounds);
  printf("%-22s %12s %12s %8s\n", "", "C (libuv)", "fesk", "ratio");
  for (bool with_buffer : {false, true}) {
    std::vector<double> c_start, c_trips, f_start, f_trips;
    for (int r = 0; r < rounds; ++r) {
      double start, per_second;
      ReferenceRun(trips, with_buffer, &start, &per_second);
      c_start.push_back(start);
      c_trips.push_back(per_second);
      const std::string output = fesk_bench::RunProcess(
          {FESK_EXECUTABLE, script, std::to_string(trips), with_buffer ? "buffer" : "object"});
      f_start.push_back(fesk_bench::FeskFigure(output, "start", -1));
      f_trips.push_back(fesk_bench::FeskFigure(output, "trips", -1));
    }
    if (!with_buffer) {
      printf("%-22s %10.3f ms %9.3f ms %7.3fx\n", "start to first message", Median(c_start),
             Median(f_start), Median(c_start) / Median(f_start));
    }
    printf("%-22s %10.0f/s %10.0f/s %7.3fx\n",
           with_buffer ? "round trips, 64 KiB" : "round trips, object", Median(c_trips),
           Median(f_trips), Median(f_trips) / Median(c_trips));
  }
  return 0;
}
