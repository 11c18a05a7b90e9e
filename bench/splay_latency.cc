// Collector pauses under a splay tree, fesk against the engine's own shell
// js102, in one run.
//
// The script (ours, in the manner of the classic splay-tree latency test)
// keeps a splay tree of 8,000 nodes, each holding a payload tree of 63
// objects, and replaces 80 nodes per round for 3,000 rounds. It times every
// round: a collection that does not run in slices shows up as one long
// round. Both programs run the same script, alternately, several times;
// the figures are medians over the runs:
//  - throughput: node replacements per millisecond (higher is better);
//  - worst round, 99.9th and 99th percentile round, in ms (lower is better).
// The ratios are put so that above 1 favours fesk: throughput fesk/js102,
// pauses js102/fesk.
//
// Usage: bench_splay_latency [runs] [js102 path]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"


namespace {

using fesk_bench::Median;

// Keys come from a generator with a fixed seed, so both programs replay the same sequence. The
// timer starts once the 8,000 nodes are in, so building the tree counts in no round. Each step
// inserts a new key and removes the greatest key below it, or the new key itself when it is the
// smallest, so the tree keeps its size. Each round is timed from the end of the one before,
// leaving no gap. With 3,000 sorted rounds, pct(0.999) reads index 2997, which has two rounds
// above it, and pct(0.99) reads index 2970, which has 29. The printed line must keep the shape
// that Run parses.
constexpr char kScript[] = R"JS('use strict';
const out = typeof console === 'object' ? (s) => console.log(s) : print;
const now = typeof performance === 'object' ? () => performance.now()
  : typeof process === 'object' ? () => Number(process.hrtime.bigint()) / 1e6 : dateNow;
const kTreeSize = 8000, kModifications = 80, kPayloadDepth = 5, kRounds = 3000;
let seed = 49734321;
function random() {
  seed = ((seed + 0x7ed55d16) + (seed << 12)) & 0xffffffff;
  seed = ((seed ^ 0xc761c23c) ^ (seed >>> 19)) & 0xffffffff;
  seed = ((seed + 0x165667b1) + (seed << 5)) & 0xffffffff;
  seed = ((seed + 0xd3a2646c) ^ (seed << 9)) & 0xffffffff;
  seed = ((seed + 0xfd7046c5) + (seed << 3)) & 0xffffffff;
  seed = ((seed ^ 0xb55a4f09) ^ (seed >>> 16)) & 0xffffffff;
  return (seed & 0xfffffff) / 0x10000000;
}
function payload(depth, key) {
  if (depth === 0) return { list: [0, 1, 2, 3, 4, 5, 6, 7, 8, 9], text: 'leaf ' + key };
  return { left: payload(depth - 1, key), right: payload(depth - 1, key) };
}
class Node {
  constructor(key, value) { this.key = key; this.value = value; this.left = null; this.right = null; }
}
class SplayTree {
  constructor() { this.root = null; }
  splay(key) {
    if (this.root === null) return;
    const dummy = new Node(null, null);
    let left = dummy, right = dummy, current = this.root;
    for (;;) {
      if (key < current.key) {
        if (current.left === null) break;
        if (key < current.left.key) {
          const tmp = current.left; current.left = tmp.right; tmp.right = current; current = tmp;
          if (current.left === null) break;
        }
        right.left = current; right = current; current = current.left;
      } else if (key > current.key) {
        if (current.right === null) break;
        if (key > current.right.key) {
          const tmp = current.right; current.right = tmp.left; tmp.left = current; current = tmp;
          if (current.right === null) break;
        }
        left.right = current; left = current; current = current.right;
      } else {
        break;
      }
    }
    left.right = current.left; right.left = current.right;
    current.left = dummy.right; current.right = dummy.left;
    this.root = current;
  }
  insert(key, value) {
    if (this.root === null) { this.root = new Node(key, value); return; }
    this.splay(key);
    if (this.root.key === key) return;
    const node = new Node(key, value);
    if (key > this.root.key) { node.left = this.root; node.right = this.root.right; this.root.right = null; }
    else { node.right = this.root; node.left = this.root.left; this.root.left = null; }
    this.root = node;
  }
  remove(key) {
    this.splay(key);
    if (this.root === null || this.root.key !== key) return null;
    const removed = this.root;
    if (this.root.left === null) { this.root = this.root.right; }
    else { const right = this.root.right; this.root = this.root.left; this.splay(key); this.root.right = right; }
    return removed;
  }
  findGreatestLessThan(key) {
    this.splay(key);
    if (this.root === null) return null;
    if (this.root.key < key) return this.root;
    let node = this.root.left;
    if (node === null) return null;
    while (node.right !== null) node = node.right;
    return node;
  }
}
const tree = new SplayTree();
function insertNew() {
  let key;
  do { key = random(); } while (tree.findGreatestLessThan(key) !== null && tree.root.key === key);
  tree.insert(key, payload(kPayloadDepth, String(key)));
  return key;
}
for (let i = 0; i < kTreeSize; i++) insertNew();
const pauses = new Float64Array(kRounds);
const start = now();
let last = start;
for (let round = 0; round < kRounds; round++) {
  for (let i = 0; i < kModifications; i++) {
    const key = insertNew();
    const greatest = tree.findGreatestLessThan(key);
    tree.remove(greatest === null ? key : greatest.key);
  }
  const t = now();
  pauses[round] = t - last;
  last = t;
}
const total = last - start;
const sorted = Array.from(pauses).sort((a, b) => a - b);
const pct = (p) => sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];
out(`ops/ms ${(kRounds * kModifications / total).toFixed(2)} max ${sorted[sorted.length - 1].toFixed(2)} p99 ${pct(0.99).toFixed(2)} p999 ${pct(0.999).toFixed(2)} median ${pct(0.5).toFixed(3)}`);
)JS";

// Figures of a single run, or of one row's worth of input to the medians: throughput in
// replacements per millisecond, the other three in milliseconds.
struct Figures {
  double throughput = 0, max = 0, p99 = 0, p999 = 0;
};

// Runs `program script` and reads the script's one line of figures.
Figures Run(const std::string& program, const std::string& script) {
  // posix_spawnp wants an array of non-const pointers ended by a null. The pointers borrow from
  // the two string parameters, which outlive the call.
  std::vector<char*> argv = {const_cast<char*>(program.c_str()),
                             const_cast<char*>(script.c_str()), nullptr};
  int fds[2];
  if (pipe(fds) != 0) abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the write end of the pipe. Its standard error stays
  // inherited, so its messages go straight to the terminal and never mix with the figures.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid;
  // A name without a slash is looked up in PATH, which is how the plain default "js102" is found.
  // The call returns an error number instead of setting errno.
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    fprintf(stderr, "cannot run %s\n", argv[0]);
    exit(1);
  }
  // The parent must drop its own write end before reading: while it stays open, read never reports
  // end of file and the loop below would hang after the child exits.
  close(fds[1]);
  // Output is collected up to end of file, since one read may return only part of the line.
  // Reading comes before waitpid, so a child that fills the pipe is not left blocked while the
  // parent waits for it.
  std::string text;
  char chunk[4096];
  ssize_t n;
  while ((n = read(fds[0], chunk, sizeof(chunk))) > 0) text.append(chunk, n);
  close(fds[0]);
  int status;
  waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  Figures f;
  // The script's fifth number is parsed only to confirm that the whole line arrived; it is not
  // kept.
  double median;
  // A run counts only if the child exited by itself with status 0 and all five numbers were read.
  // The format follows the script's order, with p99 before p999. One bad run ends the benchmark,
  // so no median is taken over missing figures.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      sscanf(text.c_str(), "ops/ms %lf max %lf p99 %lf p999 %lf median %lf", &f.throughput,
             &f.max, &f.p99, &f.p999, &median) != 5) {
    fprintf(stderr, "%s failed: %s\n", argv[0], text.c_str());
    exit(1);
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? atoi(argv[1]) : 5;
  // atoi gives 0 for text that is not a number, so such an argument, like a zero or negative one,
  // means one run.
  if (runs < 1) runs = 1;
  std::string js102 = argc > 2 ? argv[2] : "js102";

  // mkstemps overwrites the six X characters in place, hence a writable array. The 3 passed to it
  // is the length of the ".js" suffix it must keep.
  char path[] = "/tmp/fesk-splay-XXXXXX.js";
  int fd = mkstemps(path, 3);
  // The size less one leaves out the string's terminating null byte. A short write is treated as a
  // failure too, since a truncated script must not be run.
  if (fd < 0 || write(fd, kScript, sizeof(kScript) - 1) != static_cast<ssize_t>(sizeof(kScript) - 1)) {
    perror("script");
    return 1;
  }
  close(fd);

  std::vector<Figures> fesk, shell;
  // Taking turns spreads slow changes in the machine's load or clock speed over both programs
  // instead of letting them fall on one.
  for (int i = 0; i < runs; ++i) {
    fesk.push_back(Run(FESK_EXECUTABLE, path));
    shell.push_back(Run(js102, path));
  }
  // Each run opens the script by its path, so the file can go only after the last one.
  unlink(path);

  // The member pointer selects the figure. Each figure gets its own median, so the values in one
  // column may come from different runs.
  auto median = [](const std::vector<Figures>& all, double Figures::*field) {
    std::vector<double> v;
    for (const Figures& f : all) v.push_back(f.*field);
    return Median(v);
  };
  printf("splay latency, medians of %d alternating runs\n", runs);
  printf("%-22s %10s %10s %8s\n", "", "fesk", "js102", "ratio");
  const struct {
    const char* name;
    double Figures::*field;
    // Chooses which way the ratio is divided. Throughputs of 300 and 200 give 300 / 200 = 1.50x;
    // worst rounds of 4 ms and 6 ms give 6 / 4 = 1.50x as well.
    bool higher_is_better;
  } rows[] = {
      {"throughput (ops/ms)", &Figures::throughput, true},
      {"worst round (ms)", &Figures::max, false},
      {"99.9th pct round (ms)", &Figures::p999, false},
      {"99th pct round (ms)", &Figures::p99, false},
  };
  for (const auto& row : rows) {
    double a = median(fesk, row.field), b = median(shell, row.field);
    printf("%-22s %10.2f %10.2f %7.2fx\n", row.name, a, b, row.higher_is_better ? a / b : b / a);
  }
  return 0;
}
