// Serialising and deserialising a large object graph: fesk's engine module
// (serialize, deserialize) against the engine shell js102's own serialize()
// and deserialize() (the engine's structured clone), in one run.
//
// The script builds a graph of records (numbers, strings, a nested record,
// a small array, a Float64Array each), a long array of strings and a few
// larger typed arrays: about 10 MB in fesk's format. It then serialises and
// deserialises it several times and prints the median milliseconds of
// each. Both programs run the same script, alternately; the figures are
// medians over the runs, and the ratios are put so that above 1 favours
// fesk (js102 ms / fesk ms).
//
// Usage: bench_value_serializer [runs] [js102 path]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

constexpr char kScript[] = R"JS('use strict';
const out = typeof console === 'object' ? (s) => console.log(s) : print;
const now = typeof process === 'object' ? () => Number(process.hrtime.bigint()) / 1e6 : dateNow;
const engine = typeof require === 'function' ? require('engine') : null;
const write = engine ? engine.serialize : serialize;
const read = engine ? engine.deserialize : deserialize;
const size = engine ? (bytes) => bytes.length : (bytes) => bytes.arraybuffer.byteLength;

const records = [];
for (let i = 0; i < 40000; i++) {
  records.push({
    id: i, name: 'record number ' + i, score: i * 1.25, active: i % 3 === 0,
    tags: ['alpha', 'beta', 'tag' + (i % 100)],
    at: { x: i, y: -i, label: 'p' + i },
    samples: new Float64Array([i, i + 0.5, i + 0.25]),
  });
}
const words = [];
for (let i = 0; i < 100000; i++) words.push('word ' + i + ' \u00e9t\u00e9');
const graph = {
  records, words,
  blobs: [new Uint8Array(1 << 20).fill(7), new Int32Array(1 << 18).fill(-1), new Float32Array(1 << 18)],
};

const kRounds = 7;
const median = (v) => v.sort((a, b) => a - b)[v.length >> 1];
const writes = [], reads = [];
let bytes, back;
for (let round = 0; round < kRounds; round++) {
  let t = now();
  bytes = write(graph);
  writes.push(now() - t);
  t = now();
  back = read(bytes);
  reads.push(now() - t);
}
if (back.records.length !== 40000 || back.words[99999] !== words[99999] ||
    back.records[123].samples[1] !== 123.5 || back.blobs[1][5] !== -1) {
  throw new Error('the graph did not come back');
}
out(`serialize ${median(writes).toFixed(2)} deserialize ${median(reads).toFixed(2)} bytes ${size(bytes)}`);
)JS";

struct Figures {
  double serialize_ms = 0, deserialize_ms = 0, bytes = 0;
};

Figures Run(const std::string& program, const std::string& script) {
  const std::string text = fesk_bench::RunProcess({program, script});
  Figures f;
  f.serialize_ms = fesk_bench::FeskFigure(text, "serialize", -1);
  f.deserialize_ms = fesk_bench::FeskFigure(text, "deserialize", -1);
  f.bytes = fesk_bench::FeskFigure(text, "bytes", -1);
  if (f.serialize_ms < 0 || f.deserialize_ms < 0) {
    fprintf(stderr, "%s printed no figures: %s\n", program.c_str(), text.c_str());
    exit(1);
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? atoi(argv[1]) : 5;
  if (runs < 1) runs = 1;
  const std::string js102 = argc > 2 ? argv[2] : "/usr/bin/js102";

  fesk_bench::TempDir dir("serializer");
  const std::string script = dir.Write("graph.js", kScript, sizeof(kScript) - 1);

  std::vector<double> fesk_write, fesk_read, shell_write, shell_read;
  Figures fesk, shell;
  for (int i = 0; i < runs; ++i) {
    fesk = Run(FESK_EXECUTABLE, script);
    shell = Run(js102, script);
    fesk_write.push_back(fesk.serialize_ms);
    fesk_read.push_back(fesk.deserialize_ms);
    shell_write.push_back(shell.serialize_ms);
    shell_read.push_back(shell.deserialize_ms);
  }
  printf("object graph of %.1f MB in fesk's format (%.1f MB in js102's), medians of %d runs\n",
         fesk.bytes / 1e6, shell.bytes / 1e6, runs);
  printf("%-16s %10s %10s %8s\n", "", "fesk ms", "js102 ms", "ratio");
  const double fw = fesk_bench::Median(fesk_write), sw = fesk_bench::Median(shell_write);
  const double fr = fesk_bench::Median(fesk_read), sr = fesk_bench::Median(shell_read);
  printf("%-16s %10.2f %10.2f %7.2fx\n", "serialize", fw, sw, sw / fw);
  printf("%-16s %10.2f %10.2f %7.2fx\n", "deserialize", fr, sr, sr / fr);
  return 0;
}
