// Reading files, in one run: one 1 GiB file and 10,000 small files (4 KiB
// each), each read to its end
//  - by fesk, synchronously (openSync/readSync/closeSync) and with
//    callbacks (open/read/close), 16 small files in flight at once;
//  - by a plain C loop over libuv's file requests, synchronously and
//    asynchronously with the same shapes (the floor for fesk);
//  - by cat and dd (what a shell would do).
// The big file is read in 1 MiB chunks by everyone. The files are made in a
// fresh temporary directory at the start (the big one with a write loop, so
// it is not sparse) and removed at the end; every reader is run once before
// the timed rounds, so all of them read from the page cache: the figures are
// the cost of the calls, not of the disk. fesk's times are the whole
// process (start-up included, about that of an empty script) and, beside
// them, the time its script measured around the reading alone; the ratios at
// the end set that script time against the libuv loop of the same shape.
// Medians of three rounds.
//
// Usage: bench_fs_read [rounds]
#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>
#include <uv.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

using fesk_bench::Clock;
using fesk_bench::Median;
using fesk_bench::Millis;

constexpr size_t kBigSize = size_t{1} << 30;
constexpr size_t kChunk = size_t{1} << 20;
constexpr int kSmallCount = 10000;
constexpr size_t kSmallSize = 4096;
constexpr int kInFlight = 16;

std::string SmallPath(const std::string& dir, int i) {
  return dir + "/small/" + std::to_string(i);
}

void MakeFiles(const std::string& dir) {
  std::vector<char> chunk(kChunk);
  for (size_t i = 0; i < kChunk; ++i) chunk[i] = static_cast<char>('a' + i % 26);
  int fd = open((dir + "/big").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  for (size_t written = 0; written < kBigSize; written += kChunk) {
    if (write(fd, chunk.data(), kChunk) != static_cast<ssize_t>(kChunk)) abort();
  }
  close(fd);
  mkdir((dir + "/small").c_str(), 0755);
  for (int i = 0; i < kSmallCount; ++i) {
    fd = open(SmallPath(dir, i).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (write(fd, chunk.data(), kSmallSize) != static_cast<ssize_t>(kSmallSize)) abort();
    close(fd);
  }
}

// ---- libuv, synchronously --------------------------------------------------

// Reads `path` to its end in `buffer`; the bytes read.
size_t UvReadSync(uv_loop_t* loop, const std::string& path, std::vector<char>* buffer) {
  uv_fs_t req;
  int fd = uv_fs_open(loop, &req, path.c_str(), O_RDONLY, 0, nullptr);
  uv_fs_req_cleanup(&req);
  if (fd < 0) abort();
  size_t total = 0;
  while (true) {
    uv_buf_t buf = uv_buf_init(buffer->data(), static_cast<unsigned>(buffer->size()));
    int n = uv_fs_read(loop, &req, fd, &buf, 1, -1, nullptr);
    uv_fs_req_cleanup(&req);
    if (n < 0) abort();
    if (n == 0) break;
    total += static_cast<size_t>(n);
  }
  uv_fs_close(loop, &req, fd, nullptr);
  uv_fs_req_cleanup(&req);
  return total;
}

// ---- libuv, asynchronously -------------------------------------------------

// One file read to its end by a chain of requests; `next` gives the next
// path of this chain, or "" when it is done.
struct Chain {
  uv_fs_t req;
  uv_file fd = -1;
  std::vector<char> buffer;
  std::function<std::string()> next;
  size_t* total;

  void Start() {
    std::string path = next();
    if (path.empty()) return;
    req.data = this;
    uv_fs_open(uv_default_loop(), &req, path.c_str(), O_RDONLY, 0, OnOpen);
  }
  void Read() {
    uv_buf_t buf = uv_buf_init(buffer.data(), static_cast<unsigned>(buffer.size()));
    uv_fs_read(uv_default_loop(), &req, fd, &buf, 1, -1, OnRead);
  }
  static void OnOpen(uv_fs_t* req) {
    Chain* self = static_cast<Chain*>(req->data);
    if (req->result < 0) abort();
    self->fd = static_cast<uv_file>(req->result);
    uv_fs_req_cleanup(req);
    self->Read();
  }
  static void OnRead(uv_fs_t* req) {
    Chain* self = static_cast<Chain*>(req->data);
    ssize_t n = req->result;
    uv_fs_req_cleanup(req);
    if (n < 0) abort();
    if (n > 0) {
      *self->total += static_cast<size_t>(n);
      self->Read();
      return;
    }
    uv_fs_close(uv_default_loop(), req, self->fd, OnClose);
  }
  static void OnClose(uv_fs_t* req) {
    uv_fs_req_cleanup(req);
    static_cast<Chain*>(req->data)->Start();
  }
};

size_t UvReadAsync(const std::vector<std::string>& paths, int chains, size_t buffer_size) {
  size_t total = 0;
  size_t index = 0;
  std::vector<Chain> all(chains);
  for (Chain& chain : all) {
    chain.buffer.resize(buffer_size);
    chain.total = &total;
    chain.next = [&]() { return index < paths.size() ? paths[index++] : std::string(); };
    chain.Start();
  }
  uv_run(uv_default_loop(), UV_RUN_DEFAULT);
  return total;
}

// ---- Other processes -------------------------------------------------------

// Runs argv and returns its wall time; its standard output goes into
// *output when that is given.
double RunProcess(const std::vector<std::string>& args, std::string* output = nullptr) {
  double ms;
  std::string text = fesk_bench::RunProcess(args, &ms);
  if (output != nullptr) *output = text;
  return ms;
}

// The reading script: argv[2] is "sync" or "async", argv[3] the directory.
// It prints the bytes read and the milliseconds its reading took.
constexpr char kScript[] = R"JS('use strict';
const fs = require('fs');
const [mode, what, dir] = process.argv.slice(2);
const CHUNK = 1 << 20, COUNT = 10000, IN_FLIGHT = 16;
const paths = what === 'big' ? [`${dir}/big`]
  : Array.from({ length: COUNT }, (_, i) => `${dir}/small/${i}`);
const started = Date.now();
let total = 0;
const done = () => console.log(`${total} ${Date.now() - started}`);
if (mode === 'sync') {
  const buffer = new Uint8Array(what === 'big' ? CHUNK : 65536);
  for (const path of paths) {
    const fd = fs.openSync(path, 'r');
    let n;
    while ((n = fs.readSync(fd, buffer, 0, buffer.length, null)) > 0) total += n;
    fs.closeSync(fd);
  }
  done();
} else {
  let next = 0, running = 0;
  const chain = (buffer) => {
    if (next === paths.length) { if (--running === 0) done(); return; }
    fs.open(paths[next++], 'r', (error, fd) => {
      if (error) throw error;
      const step = () => fs.read(fd, buffer, 0, buffer.length, null, (error, n) => {
        if (error) throw error;
        if (n > 0) { total += n; return step(); }
        fs.close(fd, (error) => { if (error) throw error; chain(buffer); });
      });
      step();
    });
  };
  const chains = what === 'big' ? 1 : IN_FLIGHT;
  for (let i = 0; i < chains; i++) {
    running++;
    chain(new Uint8Array(what === 'big' ? CHUNK : 65536));
  }
}
)JS";

struct Row {
  std::string name;
  std::vector<double> wall;
  std::vector<double> inner;  // fesk's own measure, when there is one
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
  const char* base = getenv("TMPDIR");
  std::string dir = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                    "/fesk-bench-fs-XXXXXX";
  if (mkdtemp(&dir[0]) == nullptr) {
    perror("mkdtemp");
    return 1;
  }
  printf("files in %s: one of %zu MiB, %d of %zu bytes\n", dir.c_str(), kBigSize >> 20,
         kSmallCount, kSmallSize);
  auto made = Clock::now();
  MakeFiles(dir);
  printf("made in %.0f ms\n", Millis(Clock::now() - made));
  const std::string script = dir + "/read.js";
  {
    FILE* file = fopen(script.c_str(), "w");
    fputs(kScript, file);
    fclose(file);
  }
  std::vector<std::string> smalls;
  for (int i = 0; i < kSmallCount; ++i) smalls.push_back(SmallPath(dir, i));
  const size_t small_total = kSmallCount * kSmallSize;

  std::vector<Row> rows;
  auto measure = [&](const std::string& name, const std::function<double(double*)>& run) {
    Row row{name, {}, {}};
    double inner = -1;
    run(&inner);  // warm-up: the page cache, and the executables
    for (int i = 0; i < rounds; ++i) {
      inner = -1;
      row.wall.push_back(run(&inner));
      if (inner >= 0) row.inner.push_back(inner);
    }
    rows.push_back(row);
  };
  auto timed = [](const std::function<size_t()>& work, size_t expected) {
    auto start = Clock::now();
    if (work() != expected) {
      fprintf(stderr, "a reader read the wrong number of bytes\n");
      exit(1);
    }
    return Millis(Clock::now() - start);
  };
  auto fesk = [&](const char* mode, const char* what, size_t expected) {
    return [=, &script, &dir](double* inner) {
      std::string output;
      double ms = RunProcess({FESK_EXECUTABLE, script, mode, what, dir}, &output);
      unsigned long long bytes = 0;
      double script_ms = 0;
      if (sscanf(output.c_str(), "%llu %lf", &bytes, &script_ms) != 2 || bytes != expected) {
        fprintf(stderr, "fesk read the wrong number of bytes: %s\n", output.c_str());
        exit(1);
      }
      *inner = script_ms;
      return ms;
    };
  };
  uv_loop_t* loop = uv_default_loop();
  std::vector<char> big_buffer(kChunk);
  std::vector<char> small_buffer(65536);
  const std::string big = dir + "/big";

  measure("1 GiB    cat", [&](double*) { return RunProcess({"/bin/sh", "-c", "cat \"$0\" > /dev/null", big}); });
  measure("1 GiB    dd bs=1M", [&](double*) {
    return RunProcess({"/bin/sh", "-c", "dd if=\"$0\" of=/dev/null bs=1M 2>/dev/null", big});
  });
  measure("1 GiB    libuv sync", [&](double*) {
    return timed([&] { return UvReadSync(loop, big, &big_buffer); }, kBigSize);
  });
  measure("1 GiB    libuv async", [&](double*) {
    return timed([&] { return UvReadAsync({big}, 1, kChunk); }, kBigSize);
  });
  measure("1 GiB    fesk sync", fesk("sync", "big", kBigSize));
  measure("1 GiB    fesk callbacks", fesk("async", "big", kBigSize));
  measure("10k x 4K cat", [&](double*) {
    return RunProcess({"/bin/sh", "-c", "cat \"$0\"/small/* > /dev/null", dir});
  });
  measure("10k x 4K libuv sync", [&](double*) {
    return timed([&] {
      size_t total = 0;
      for (const std::string& path : smalls) total += UvReadSync(loop, path, &small_buffer);
      return total;
    }, small_total);
  });
  measure("10k x 4K libuv async", [&](double*) {
    return timed([&] { return UvReadAsync(smalls, kInFlight, 65536); }, small_total);
  });
  measure("10k x 4K fesk sync", fesk("sync", "small", small_total));
  measure("10k x 4K fesk callbacks", fesk("async", "small", small_total));
  measure("fesk start-up alone", [&](double*) { return RunProcess({FESK_EXECUTABLE, "-e", "0"}); });

  printf("\n%-26s %12s %16s\n", "reader", "wall ms", "fesk script ms");
  for (const Row& row : rows) {
    if (row.inner.empty()) {
      printf("%-26s %12.1f\n", row.name.c_str(), Median(row.wall));
    } else {
      printf("%-26s %12.1f %16.1f\n", row.name.c_str(), Median(row.wall), Median(row.inner));
    }
  }

  // fesk's own measure of its reading against the libuv loop of the same
  // shape: the figures the goals are set on.
  auto median_of = [&](const std::string& name, bool inner) {
    for (const Row& row : rows) {
      if (row.name == name) return Median(inner ? row.inner : row.wall);
    }
    return 0.0;
  };
  printf("\n%-34s %10s %10s %8s\n", "fesk script ms / libuv ms", "fesk", "libuv", "ratio");
  const char* const kPairs[][2] = {
      {"1 GiB    fesk sync", "1 GiB    libuv sync"},
      {"1 GiB    fesk callbacks", "1 GiB    libuv async"},
      {"10k x 4K fesk sync", "10k x 4K libuv sync"},
      {"10k x 4K fesk callbacks", "10k x 4K libuv async"},
  };
  for (const auto& pair : kPairs) {
    double fesk_ms = median_of(pair[0], true);
    double uv_ms = median_of(pair[1], false);
    printf("%-34s %10.1f %10.1f %7.2fx\n", pair[0], fesk_ms, uv_ms,
           uv_ms > 0 ? fesk_ms / uv_ms : 0.0);
  }

  nftw(dir.c_str(), [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); },
       16, FTW_DEPTH | FTW_PHYS);
  return 0;
}
