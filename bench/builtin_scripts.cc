// The built-in scripts against plain C, in one run; each line prints fesk's
// figure, the reference's and the ratio:
//  - Buffer.concat of 1M buffers of 64 bytes, against malloc and a memcpy
//    loop over the same pieces;
//  - Buffer.allocUnsafe of 64 bytes and of 256 bytes 1M times, each kept
//    until the end, against malloc of the same (the engine keeps the first
//    size inside the object, the second as a young typed array's bytes);
//  - path.join of four segments 1M times, with nothing to normalise and with
//    a ".." segment, against a C join-and-normalise of the same segments;
//  - readdir + stat of 10,000 files (fs.readdirSync and fs.statSync), against
//    opendir/readdir/stat;
//  - 10,000 files of 4 KiB opened, read and closed by callbacks (fs.open,
//    fs.read, fs.close), 16 in flight, against the same loop in C over
//    libuv's own file requests;
//  - zlib.gunzipSync of 64 MiB of text-like data, against `gzip -d`.
// fesk's figures are timed by its script around the work alone (start-up,
// making the inputs and reading the file excluded); gzip's is its whole
// process, which is mostly the decompression. Every figure is the best of
// a few rounds, so a loaded machine disturbs it less. The files live in a
// fresh temporary directory, removed at the end.
//
// Usage: bench_builtin_scripts [rounds [fesk-executable]]
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <uv.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

using fesk_bench::Clock;
using fesk_bench::Millis;

constexpr int kPieces = 1000000;
constexpr size_t kPieceSize = 64;
constexpr int kJoins = 1000000;
constexpr int kFiles = 10000;
constexpr size_t kFileSize = 4096;
constexpr int kInFlight = 16;
constexpr size_t kGzipSize = size_t{64} << 20;

template <typename F>
double Best(int rounds, F f) {
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) best = std::min(best, f());
  return best;
}

// ---- The C references ---------------------------------------------------------

volatile size_t sink;

double ConcatC() {
  std::vector<char*> pieces(kPieces);
  for (char*& p : pieces) {
    p = static_cast<char*>(malloc(kPieceSize));
    memset(p, 'x', kPieceSize);
  }
  auto start = Clock::now();
  size_t total = 0;
  for (int i = 0; i < kPieces; ++i) total += kPieceSize;
  char* out = static_cast<char*>(malloc(total));
  size_t at = 0;
  for (char* p : pieces) {
    memcpy(out + at, p, kPieceSize);
    at += kPieceSize;
  }
  double ms = Millis(Clock::now() - start);
  sink = out[total - 1];
  free(out);
  for (char* p : pieces) free(p);
  return ms;
}

double AllocC(size_t size) {
  std::vector<char*> pieces(kPieces);
  auto start = Clock::now();
  for (char*& p : pieces) {
    p = static_cast<char*>(malloc(size));
    p[0] = 1;
  }
  double ms = Millis(Clock::now() - start);
  for (char* p : pieces) free(p);
  return ms;
}

// Joins the segments with '/' and normalises: empty and "." segments go,
// ".." takes the last one off.
size_t JoinC(const char* const* segments, int count, char* out) {
  char joined[256];
  size_t n = 0;
  for (int i = 0; i < count; ++i) {
    if (i > 0) joined[n++] = '/';
    size_t len = strlen(segments[i]);
    memcpy(joined + n, segments[i], len);
    n += len;
  }
  size_t o = 0;
  bool absolute = n > 0 && joined[0] == '/';
  size_t i = 0;
  while (i < n) {
    while (i < n && joined[i] == '/') ++i;
    size_t start = i;
    while (i < n && joined[i] != '/') ++i;
    size_t len = i - start;
    if (len == 0 || (len == 1 && joined[start] == '.')) continue;
    if (len == 2 && joined[start] == '.' && joined[start + 1] == '.') {
      while (o > 0 && out[o - 1] != '/') --o;
      if (o > 0) --o;
      continue;
    }
    if (o > 0 || absolute) out[o++] = '/';
    memcpy(out + o, joined + start, len);
    o += len;
  }
  if (o == 0) out[o++] = absolute ? '/' : '.';
  out[o] = 0;
  return o;
}

double PathJoinC(bool dots) {
  const char* segments[] = {"/usr/local", "lib", dots ? "../share" : "share", "file.txt"};
  const char* expected = dots ? "/usr/local/share/file.txt" : "/usr/local/lib/share/file.txt";
  char out[256];
  auto start = Clock::now();
  size_t total = 0;
  for (int i = 0; i < kJoins; ++i) total += JoinC(segments, 4, out);
  double ms = Millis(Clock::now() - start);
  sink = total;
  if (strcmp(out, expected) != 0) {
    fprintf(stderr, "the C join is wrong: %s\n", out);
    exit(1);
  }
  return ms;
}

double ReaddirStatC(const std::string& dir) {
  auto start = Clock::now();
  DIR* d = opendir(dir.c_str());
  size_t total = 0;
  while (dirent* entry = readdir(d)) {
    if (entry->d_name[0] == '.') continue;
    struct stat st;
    if (stat((dir + "/" + entry->d_name).c_str(), &st) == 0) total += st.st_size;
  }
  closedir(d);
  double ms = Millis(Clock::now() - start);
  if (total != kFiles * kFileSize) {
    fprintf(stderr, "the C listing found %zu bytes\n", total);
    exit(1);
  }
  return ms;
}

// One file at a time per slot: open, read its 4 KiB, close, next file.
struct Slot {
  uv_fs_t req;
  uv_file file = -1;
  int index = -1;
  char data[kFileSize];
  uv_buf_t buf;
  const std::string* dir;
  int* next;
  size_t* total;
};

void StartNext(Slot* slot);

void OnClose(uv_fs_t* req) {
  Slot* slot = static_cast<Slot*>(req->data);
  uv_fs_req_cleanup(req);
  StartNext(slot);
}

void OnRead(uv_fs_t* req) {
  Slot* slot = static_cast<Slot*>(req->data);
  *slot->total += req->result > 0 ? req->result : 0;
  uv_fs_req_cleanup(req);
  uv_fs_close(uv_default_loop(), &slot->req, slot->file, OnClose);
}

void OnOpen(uv_fs_t* req) {
  Slot* slot = static_cast<Slot*>(req->data);
  slot->file = static_cast<uv_file>(req->result);
  uv_fs_req_cleanup(req);
  slot->buf = uv_buf_init(slot->data, kFileSize);
  uv_fs_read(uv_default_loop(), &slot->req, slot->file, &slot->buf, 1, 0, OnRead);
}

void StartNext(Slot* slot) {
  if (*slot->next >= kFiles) return;
  slot->index = (*slot->next)++;
  std::string path = *slot->dir + "/" + std::to_string(slot->index);
  slot->req.data = slot;
  uv_fs_open(uv_default_loop(), &slot->req, path.c_str(), O_RDONLY, 0, OnOpen);
}

double CallbacksC(const std::string& dir) {
  std::vector<Slot> slots(kInFlight);
  int next = 0;
  size_t total = 0;
  auto start = Clock::now();
  for (Slot& slot : slots) {
    slot.dir = &dir;
    slot.next = &next;
    slot.total = &total;
    StartNext(&slot);
  }
  uv_run(uv_default_loop(), UV_RUN_DEFAULT);
  double ms = Millis(Clock::now() - start);
  if (total != kFiles * kFileSize) {
    fprintf(stderr, "the C loop read %zu bytes\n", total);
    exit(1);
  }
  return ms;
}

// ---- Processes ------------------------------------------------------------------

// Runs a shell command; its wall time, and its standard output in *output.
double RunCommand(const std::string& command, std::string* output = nullptr) {
  auto start = Clock::now();
  FILE* pipe = popen(command.c_str(), "r");
  std::string text;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0) text.append(chunk, n);
  int status = pclose(pipe);
  double ms = Millis(Clock::now() - start);
  if (status != 0) {
    fprintf(stderr, "%s failed: %s\n", command.c_str(), text.c_str());
    exit(1);
  }
  if (output != nullptr) *output = text;
  return ms;
}

// The script: argv[2] names the work, argv[3] the directory. It prints the
// milliseconds of the work alone.
constexpr char kScript[] = R"JS('use strict';
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');
const [what, dir] = process.argv.slice(2);
const now = () => Number(process.hrtime.bigint()) / 1e6;
function report(start, check, expected) {
  const ms = now() - start;
  if (check !== expected) throw new Error(`${what}: ${check} instead of ${expected}`);
  console.log(ms.toFixed(3));
}
if (what === 'concat') {
  const list = [];
  for (let i = 0; i < 1000000; i++) list.push(Buffer.alloc(64, 120));
  const start = now();
  const all = Buffer.concat(list);
  report(start, all.length, 64000000);
} else if (what === 'alloc' || what === 'alloc256') {
  const size = what === 'alloc' ? 64 : 256;
  const list = new Array(1000000);
  const start = now();
  for (let i = 0; i < 1000000; i++) list[i] = Buffer.allocUnsafe(size);
  report(start, list[999999].length, size);
} else if (what === 'join' || what === 'join-dots') {
  const middle = what === 'join' ? 'share' : '../share';
  const start = now();
  let total = 0, last;
  for (let i = 0; i < 1000000; i++) {
    last = path.join('/usr/local', 'lib', middle, 'file.txt');
    total += last.length;
  }
  report(start, last, what === 'join' ? '/usr/local/lib/share/file.txt' : '/usr/local/share/file.txt');
} else if (what === 'readdir') {
  const start = now();
  let total = 0;
  for (const name of fs.readdirSync(`${dir}/files`)) total += fs.statSync(`${dir}/files/${name}`).size;
  report(start, total, 10000 * 4096);
} else if (what === 'callbacks') {
  const start = now();
  let next = 0, total = 0, done = 0;
  const step = () => {
    if (next >= 10000) {
      if (++done === 16) report(start, total, 10000 * 4096);
      return;
    }
    fs.open(`${dir}/files/${next++}`, 'r', (err, fd) => {
      if (err) throw err;
      const buffer = Buffer.allocUnsafe(4096);
      fs.read(fd, buffer, 0, 4096, 0, (err, n) => {
        if (err) throw err;
        total += n;
        fs.close(fd, (err) => { if (err) throw err; step(); });
      });
    });
  };
  for (let i = 0; i < 16; i++) step();
} else if (what === 'gunzip') {
  const input = fs.readFileSync(`${dir}/data.gz`);
  const start = now();
  const out = zlib.gunzipSync(input);
  report(start, out.length, 64 * 1024 * 1024);
}
)JS";

void MakeFiles(const std::string& dir) {
  mkdir((dir + "/files").c_str(), 0755);
  std::vector<char> data(kFileSize, 'f');
  for (int i = 0; i < kFiles; ++i) {
    int fd = open((dir + "/files/" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
      fprintf(stderr, "cannot write the files\n");
      exit(1);
    }
    close(fd);
  }
  // Text-like data that compresses about 3:1.
  static const char* const kWords[] = {"alpha", "beta", "gamma", "delta", "request", "value",
                                       "error", "status", "name", "time", "{\"id\":", "},"};
  gzFile gz = gzopen((dir + "/data.gz").c_str(), "wb6");
  std::string chunk;
  uint32_t seed = 12345;
  size_t written = 0;
  while (written < kGzipSize) {
    chunk.clear();
    while (chunk.size() < 65536) {
      seed = seed * 1103515245 + 12345;
      chunk += kWords[(seed >> 16) % 12];
      chunk += std::to_string((seed >> 8) % 1000);
      chunk += ' ';
    }
    size_t n = std::min(chunk.size(), kGzipSize - written);
    gzwrite(gz, chunk.data(), static_cast<unsigned>(n));
    written += n;
  }
  gzclose(gz);
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

void Print(const char* what, double fesk, const char* reference, double ref) {
  printf("  %-36s fesk %9.2f ms   %-14s %9.2f ms   fesk %.2fx\n", what, fesk, reference, ref,
         fesk / ref);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? atoi(argv[1]) : 3;
  std::string executable = argc > 2 ? argv[2] : FESK_EXECUTABLE;
  char dir_template[] = "/tmp/fesk-bench-builtins-XXXXXX";
  if (mkdtemp(dir_template) == nullptr) return 1;
  std::string dir = dir_template;
  MakeFiles(dir);
  std::string script = dir + "/bench.js";
  if (FILE* f = fopen(script.c_str(), "w")) {
    fputs(kScript, f);
    fclose(f);
  }
  auto fesk = [&](const char* what) {
    return Best(rounds, [&] {
      std::string out;
      RunCommand(executable + " " + script + " " + what + " " + dir, &out);
      return atof(out.c_str());
    });
  };
  std::string files = dir + "/files";
  RunCommand("cat " + dir + "/data.gz > /dev/null");  // into the page cache

  printf("built-in scripts against C (best of %d)\n", rounds);
  Print("Buffer.concat, 1M x 64 B", fesk("concat"), "malloc+memcpy", Best(rounds, ConcatC));
  Print("Buffer.allocUnsafe(64) x 1M", fesk("alloc"), "malloc",
        Best(rounds, [] { return AllocC(64); }));
  Print("Buffer.allocUnsafe(256) x 1M", fesk("alloc256"), "malloc",
        Best(rounds, [] { return AllocC(256); }));
  Print("path.join x 1M", fesk("join"), "C join",
        Best(rounds, [] { return PathJoinC(false); }));
  Print("path.join with \"..\" x 1M", fesk("join-dots"), "C join",
        Best(rounds, [] { return PathJoinC(true); }));
  Print("readdir + stat, 10,000 files", fesk("readdir"), "C readdir",
        Best(rounds, [&] { return ReaddirStatC(files); }));
  Print("open/read/close callbacks, 10,000", fesk("callbacks"), "C over libuv",
        Best(rounds, [&] { return CallbacksC(files); }));
  Print("gunzipSync, 64 MiB", fesk("gunzip"), "gzip -d",
        Best(rounds, [&] { return RunCommand("gzip -d -c " + dir + "/data.gz > /dev/null"); }));
  nftw(dir.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  return 0;
}
