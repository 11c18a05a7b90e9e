// Streams of bytes from a file, fesk's streams against the command-line
// tools that do the same, in one run:
//  - a 1 GiB file read with createReadStream into createHash('sha256')
//    (update per chunk, digest at the end), against `openssl dgst -sha256`;
//  - the same file piped into a write stream on /dev/null, against `cat`;
//  - 128 MiB of text-like data through createGzip with its default options
//    into /dev/null, against `gzip -6`, and its gzip file back through
//    createGunzip, against `gzip -d`.
// The 1 GiB file is sparse, so the figures are the cost of moving the bytes,
// not of the disk; the text (words from a small vocabulary with numbers
// between them, about 3:1 under gzip) is written for the run and read from
// the page cache by both sides. fesk times its own pipeline (start-up
// excluded); a tool's figure is its whole process. Rounds alternate the
// two sides; medians, and the ratio is the tool's time over fesk's (1.0:
// as fast, above: faster). Build with CMAKE_BUILD_TYPE=Release for figures.
//
// Usage: bench_byte_streams [rounds]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

constexpr off_t kFileSize = off_t{1} << 30;
constexpr size_t kTextSize = size_t{128} << 20;

const char kScript[] = R"js(
'use strict';
const crypto = require('crypto');
const fs = require('fs');
const zlib = require('zlib');
const { pipeline } = require('stream');
const [mode, file] = process.argv.slice(2);
const start = process.hrtime.bigint();
const done = (error) => {
  if (error) throw error;
  console.log(`ms ${Number(process.hrtime.bigint() - start) / 1e6}`);
};
const devNull = () => fs.createWriteStream('/dev/null');
if (mode === 'sha256') {
  const hash = crypto.createHash('sha256');
  const stream = fs.createReadStream(file);
  stream.on('data', (chunk) => hash.update(chunk));
  stream.on('end', () => {
    hash.digest('hex');
    done();
  });
} else if (mode === 'null') {
  pipeline(fs.createReadStream(file), devNull(), done);
} else if (mode === 'gzip') {
  pipeline(fs.createReadStream(file), zlib.createGzip(), devNull(), done);
} else if (mode === 'gunzip') {
  pipeline(fs.createReadStream(file), zlib.createGunzip(), devNull(), done);
}
)js";


// The wall time of a shell command line.
double ShellMs(const std::string& command) {
  double ms = 0;
  fesk_bench::RunProcess({"/bin/sh", "-c", command}, &ms);
  return ms;
}

double FeskMs(const std::string& script, const char* mode, const std::string& file) {
  const std::string output = fesk_bench::RunProcess({FESK_EXECUTABLE, script, mode, file});
  const double ms = fesk_bench::FeskFigure(output, "ms", -1);
  if (ms < 0) {
    fprintf(stderr, "fesk printed no figure for %s: %s\n", mode, output.c_str());
    exit(1);
  }
  return ms;
}

struct Row {
  const char* name;
  const char* mode;
  std::string file;
  std::string reference;
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
  fesk_bench::TempDir dir("byte-streams");
  const std::string script = dir.Write("bench.js", kScript);
  const std::string big = dir.Write("big", "", 0);
  if (truncate(big.c_str(), kFileSize) != 0) {
    perror("truncate");
    return 1;
  }
  const std::string text = dir.Write("text", fesk_bench::TextLikeData(kTextSize));
  const std::string gz = dir.Write("text.gz", "", 0);
  ShellMs("gzip -6 -c '" + text + "' > '" + gz + "'");

  const std::vector<Row> rows = {
      {"createReadStream -> sha256", "sha256", big, "openssl dgst -sha256 '" + big + "' >/dev/null"},
      {"createReadStream -> /dev/null", "null", big, "cat '" + big + "' >/dev/null"},
      {"createGzip (128 MiB text)", "gzip", text, "gzip -6 -c '" + text + "' >/dev/null"},
      {"createGunzip", "gunzip", gz, "gzip -d -c '" + gz + "' >/dev/null"},
  };
  printf("medians of %d rounds; ratio = tool time / fesk time (goal: at least 0.8)\n", rounds);
  printf("%-32s %-22s %10s %10s %7s\n", "fesk", "tool", "tool ms", "fesk ms", "ratio");
  for (const Row& row : rows) {
    const fesk_bench::Medians m = fesk_bench::Alternate(
        rounds, [&] { return ShellMs(row.reference); },
        [&] { return FeskMs(script, row.mode, row.file); });
    const std::string tool = row.reference.substr(0, row.reference.find(" '"));
    printf("%-32s %-22s %10.0f %10.0f %7.2f\n", row.name, tool.c_str(), m.reference, m.fesk,
           m.reference / m.fesk);
    fflush(stdout);
  }
  return 0;
}
